"""Checks a trace file exactly as FileTracingDelegate wrote it, after tracing stopped.

Usage: tracing_file_check.py TRACE_JSON EXPECTATIONS_JSON
"""

import json
import sys


def fail(message):
    print("trace check failed: " + message, file=sys.stderr)
    sys.exit(1)


def main():
    path, expectations = sys.argv[1], json.loads(sys.argv[2])
    with open(path, encoding="utf-8") as handle:
        records = json.load(handle)
    if not isinstance(records, list) or not records:
        fail("not a non-empty array")

    for record in records:
        if record.get("pid") != 1:
            fail("pid is not 1: %r" % record)

    main_tid = expectations["main_tid"]
    worker_tid = expectations["worker_tid"]

    # Thread metadata first, written without a category, then one memory record.
    index = 0
    while index < len(records) and records[index]["ph"] == "M" and "cat" not in records[index]:
        index += 1
    metadata, rest = records[:index], records[index:]
    names = {r["tid"]: r["args"]["name"] for r in metadata if r["name"] == "thread_name"}
    orders = {r["tid"]: r["args"]["sort_index"] for r in metadata if r["name"] == "thread_sort_index"}
    if names.get(main_tid) != main_tid + ": " + expectations["main_name"]:
        fail("main thread metadata missing: %r" % names)
    if orders.get(main_tid) != expectations["main_order"]:
        fail("main thread sort index missing: %r" % orders)
    if worker_tid in names:
        fail("the worker did not exist when tracing started")
    if not rest or rest[0]["name"] != "Memory":
        fail("no memory record after the metadata")

    memory = [r for r in rest if r.get("name") == "Memory" and r["ph"] == "C"]
    for record in memory:
        if sorted(record) != ["args", "name", "ph", "pid", "ts"]:
            fail("memory record members: %r" % record)
        sizes = record["args"]
        if not (isinstance(sizes.get("resident"), int) and sizes["resident"] > 0
                and sizes.get("virtual", 0) >= sizes["resident"]):
            fail("memory sizes: %r" % record)

    # The writer's own record closes the file.
    last = records[-1]
    if (last["name"], last.get("cat"), last["ph"]) != ("TracingImpl::dumpBucket", "tracer", "X"):
        fail("last record is not the writer's self-trace: %r" % last)
    if not (isinstance(last["dur"], int) and last["dur"] >= 0 and isinstance(last["ts"], int)):
        fail("self-trace timing: %r" % last)

    events = [r for r in rest if "cat" in r and r["cat"] != "tracer"]
    for event in events:
        for key in ("name", "cat", "ph", "ts", "tid", "pid"):
            if key not in event:
                fail("event without %s: %r" % (key, event))
        if list(event)[:6] != ["name", "cat", "ph", "ts", "tid", "pid"]:
            fail("member order: %r" % list(event))

    writer = [r for r in events if r["ph"] == "M" and r["name"] == "thread_name"
              and r["args"]["name"].endswith(": ZAV Tracing Thread")]
    if len(writer) != 1:
        fail("writer thread metadata event: %r" % writer)
    writer_tid = writer[0]["tid"]
    if writer[0]["args"]["name"] != writer_tid + ": ZAV Tracing Thread":
        fail("writer display name")
    if not all(r["tid"] == writer_tid for r in rest if r.get("cat") == "tracer"):
        fail("self-trace records from another thread")

    phases = {e["ph"] for e in events}
    if not {"B", "E", "b", "e", "s", "f", "I", "M"} <= phases:
        fail("phases missing: %r" % phases)

    def of(tid):
        return [e for e in events if e["tid"] == tid]

    mine, theirs = of(main_tid), of(worker_tid)
    flow, async_id = expectations["flow_id"], expectations["async_id"]
    starts = [e for e in mine if e["ph"] == "s"]
    ends = [e for e in theirs if e["ph"] == "f"]
    if [e["id"] for e in starts] != [flow] or [e["id"] for e in ends] != [flow]:
        fail("flow pair: %r %r" % (starts, ends))
    if (starts[0]["cat"], starts[0]["name"]) != (ends[0]["cat"], ends[0]["name"]):
        fail("flow end must repeat the start's category and name")
    begins = [e for e in mine if e["ph"] == "b"]
    finishes = [e for e in theirs if e["ph"] == "e"]
    if [e["id"] for e in begins] != [async_id] or [e["id"] for e in finishes] != [async_id]:
        fail("async pair: %r %r" % (begins, finishes))
    if any("id" in e for e in events if e["ph"] in "BEIM"):
        fail("an event without an id carries one")

    meta = {e["name"]: e["args"] for e in theirs if e["ph"] == "M"}
    if meta.get("thread_name") != {"name": worker_tid + ": " + expectations["worker_name"]}:
        fail("worker thread_name event: %r" % meta)
    if meta.get("thread_sort_index") != {"sort_index": expectations["worker_order"]}:
        fail("worker thread_sort_index event: %r" % meta)

    instants = [e for e in theirs if e["ph"] == "I"]
    if [e["args"] for e in instants] != [{"message": expectations["message"]}]:
        fail("instant event arguments: %r" % instants)
    if expectations["copied_name"] not in {e["name"] for e in theirs}:
        fail("copied name did not survive escaping: %r" % [e["name"] for e in theirs])

    for tid in (main_tid, worker_tid):
        times = [e["ts"] for e in of(tid)]
        if times != sorted(times):
            fail("events of %s out of order" % tid)
    if [e["name"] for e in mine if e["ph"] in "BE"] != ["main-scope", "main-scope"]:
        fail("main scope events: %r" % mine)

    print("trace ok: %d records, %d events" % (len(records), len(events)))


if __name__ == "__main__":
    main()
