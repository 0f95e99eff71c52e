"""Checks, with a strict JSON parser, a trace file exactly as FileTracingDelegate wrote it, and
that the events of every thread came back as they were recorded.

Usage: tracing_json_check.py TRACE_JSON EXPECTED_JSON (both written by tracing_json_writer)
"""

import json
import sys


def fail(message):
    print("trace check failed: " + message, file=sys.stderr)
    sys.exit(1)


def refuse_constant(name):
    raise ValueError("not JSON: " + name)


def unique_keys(pairs):
    keys = [key for key, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key in %r" % keys)
    return dict(pairs)


def strict_load(path):
    with open(path, "rb") as handle:
        text = handle.read().decode("utf-8")  # refuses bytes that are not UTF-8
    if not text.startswith("[") or not text.rstrip().endswith("]"):
        fail("%s is not one complete array" % path)
    return json.loads(text, parse_constant=refuse_constant, object_pairs_hook=unique_keys)


def from_trace(value):
    """The trace's value in the form of the expectations: strings as hex of their UTF-8."""
    if isinstance(value, str):
        return "hex:" + value.encode("utf-8").hex()
    if isinstance(value, dict):
        return {key: from_trace(item) for key, item in value.items()}
    return value


def canonical(value):
    return json.dumps(value, sort_keys=True)


def main():
    records = strict_load(sys.argv[1])
    with open(sys.argv[2], "rb") as handle:
        expected = json.loads(handle.read().decode("ascii"))
    if not isinstance(records, list) or not records:
        fail("not a non-empty array")
    for record in records:
        if not isinstance(record, dict) or record.get("pid") != 1 or "ph" not in record:
            fail("not a trace record: %r" % record)

    # Every stamp is a whole number of microseconds, and each thread's events, written in the
    # order its thread recorded them, never go back in time (the writer's own records aside).
    last_stamp = {}
    for record in records:
        if "ts" not in record:
            continue
        ts = record["ts"]
        if not isinstance(ts, int) or isinstance(ts, bool) or ts < 0:
            fail("stamp not a whole number of microseconds: %r" % record)
        if "tid" in record and record.get("cat") != "tracer":
            if ts < last_stamp.get(record["tid"], 0):
                fail("stamp earlier than its thread's event before it: %r" % record)
            last_stamp[record["tid"]] = ts

    names, orders, events = {}, {}, {}
    for record in records:
        tid = from_trace(record.get("tid"))
        if record.get("name") == "thread_name":
            names[tid] = from_trace(record["args"]["name"])
        elif record.get("name") == "thread_sort_index":
            orders[tid] = record["args"]["sort_index"]
        if record["ph"] != "M":
            events.setdefault(tid, []).append(record)

    total = 0
    for thread in expected["threads"]:
        tid = thread["tid"]
        if names.get(tid) != thread["name"]:
            fail("thread %s named %r, not %r" % (tid, names.get(tid), thread["name"]))
        if orders.get(tid) != thread["order"]:
            fail("thread %s sort index %r, not %r" % (tid, orders.get(tid), thread["order"]))
        want = []
        for event in thread["events"]:
            want += [event["event"]] * event["repeat"] if "repeat" in event else [event]
        got = [
            {
                "ph": from_trace(r["ph"]),
                "cat": from_trace(r["cat"]),
                "name": from_trace(r["name"]),
                "id": r.get("id", 0),
                "args": from_trace(r.get("args")),
            }
            for r in events.get(tid, [])
        ]
        if len(got) != len(want):
            fail("thread %s: %d events, %d recorded" % (tid, len(got), len(want)))
        for index, (have, should) in enumerate(zip(got, want)):
            if canonical(have) != canonical(should):
                fail("thread %s event %d: %s, recorded %s"
                     % (tid, index, canonical(have), canonical(should)))
        total += len(got)

    print("trace ok: %d records, %d recorded events as recorded" % (len(records), total))


if __name__ == "__main__":
    main()
