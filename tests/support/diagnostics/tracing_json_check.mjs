// Checks, with JSON.parse as trace viewers use it, a trace file exactly as FileTracingDelegate
// wrote it, and that the events of every thread came back as they were recorded.
//
// Usage: node tracing_json_check.mjs TRACE_JSON EXPECTED_JSON (both from tracing_json_writer)
import { readFileSync } from 'node:fs';

function fail(message) {
  console.error(`trace check failed: ${message}`);
  process.exit(1);
}

// Refuses bytes that are not UTF-8 instead of replacing them.
const text = new TextDecoder('utf-8', { fatal: true }).decode(readFileSync(process.argv[2]));
if (!text.startsWith('[') || !text.trimEnd().endsWith(']')) {
  fail('not one complete array');
}
const records = JSON.parse(text);
const expected = JSON.parse(readFileSync(process.argv[3], 'ascii'));

// The trace's value in the form of the expectations: strings as hex of their UTF-8.
function fromTrace(value) {
  if (typeof value === 'string') {
    return `hex:${Buffer.from(value, 'utf8').toString('hex')}`;
  }
  if (value !== null && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, fromTrace(v)]));
  }
  return value;
}

// Key order does not matter.
function canonical(value) {
  if (value !== null && typeof value === 'object') {
    const keys = Object.keys(value).sort();
    return `{${keys.map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`).join(',')}}`;
  }
  return JSON.stringify(value);
}

if (!Array.isArray(records) || records.length === 0) {
  fail('not a non-empty array');
}
for (const record of records) {
  if (record === null || typeof record !== 'object' || record.pid !== 1 || !('ph' in record)) {
    fail(`not a trace record: ${JSON.stringify(record)}`);
  }
}

const names = new Map();
const orders = new Map();
const events = new Map();
for (const record of records) {
  const tid = fromTrace(record.tid);
  if (record.name === 'thread_name') {
    names.set(tid, fromTrace(record.args.name));
  } else if (record.name === 'thread_sort_index') {
    orders.set(tid, record.args.sort_index);
  }
  if (record.ph !== 'M') {
    if (!events.has(tid)) {
      events.set(tid, []);
    }
    events.get(tid).push(record);
  }
}

let total = 0;
for (const thread of expected.threads) {
  if (names.get(thread.tid) !== thread.name) {
    fail(`thread ${thread.tid} named ${names.get(thread.tid)}, not ${thread.name}`);
  }
  if (orders.get(thread.tid) !== thread.order) {
    fail(`thread ${thread.tid} sort index ${orders.get(thread.tid)}, not ${thread.order}`);
  }
  const want = thread.events.flatMap((e) => ('repeat' in e ? Array(e.repeat).fill(e.event) : [e]));
  const got = (events.get(thread.tid) ?? []).map((r) => ({
      ph: fromTrace(r.ph),
      cat: fromTrace(r.cat),
      name: fromTrace(r.name),
      id: r.id ?? 0,
      args: fromTrace(r.args ?? null),
    }));
  if (got.length !== want.length) {
    fail(`thread ${thread.tid}: ${got.length} events, ${want.length} recorded`);
  }
  got.forEach((have, i) => {
    if (canonical(have) !== canonical(want[i])) {
      fail(`thread ${thread.tid} event ${i}: ${canonical(have)}, recorded ${canonical(want[i])}`);
    }
  });
  total += got.length;
}
console.log(`trace ok: ${records.length} records, ${total} recorded events as recorded`);
