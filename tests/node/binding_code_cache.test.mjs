// Code-cache sessions, bytes the engine accepts or refuses, and a virtual
// Context's use of its parent's store, inside real Node.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadModule } from './native_module.mjs';

const m = loadModule('binding_scripts');

test('bytes for another source or damaged bytes are refused and the script compiles afresh', () => {
  const made = m.run('"made" + 1', 'made.js', { key: ['bytes', 'made'], delegate: { mode: 1 } });
  assert.equal(made.delegate.stores.length, 1);
  const good = new Uint8Array(m.storedBytes());

  const flipped = good.slice();
  flipped[0] ^= 0xff;
  const offers = [
    ['"another source, longer"', good, 'another source, longer'],
    ['"made" + 1', flipped, 'made1'],
    ['"made" + 1', good.slice(0, good.length >> 1), 'made1'],
  ];
  for (const [source, bytes, result] of offers) {
    m.takeLog();
    const run = m.run(source, 'offer.js', { key: ['bytes', 'offer'], delegate: { mode: 2, bytes } });
    assert.equal(run.record.result, result);
    assert.deepEqual(run.delegate.stores, [{ key: 'bytes/offer', size: null }]);
    assert.deepEqual(m.takeLog(), ['Verbose|[general] Code cache was rejected for offer.js']);
  }
  // The sound bytes are taken for their own source, and the result is the same.
  const used = m.run('"made" + 1', 'made.js', { key: ['bytes', 'made'], delegate: { mode: 2, bytes: good } });
  assert.equal(used.record.result, 'made1');
  assert.deepEqual(used.delegate.stores, []);
  assert.deepEqual(m.takeLog(), []);
});

test('a session queues scripts and hands their bytes over when it closes', () => {
  let inside;
  const closed = m.inSession(() => {
    const runs = [
      m.run('"one"', 'one.js', { key: ['session', 'one'], delegate: { mode: 1 } }),
      m.run('"two"', 'two.js', { key: ['session', 'two'], delegate: { mode: 1, compileMode: 1 } }),
      // Queued scripts are found by their key and run without compiling.
      m.run('"not compiled"', 'one.js', { key: ['session', 'one'], delegate: { mode: 1 } }),
    ];
    inside = runs.map((run) => [run.record.result, run.delegate]);
  });
  assert.deepEqual(inside, [
    ['one', { requests: ['session/one'], stores: [] }],
    ['two', { requests: ['session/two'], stores: [] }],
    ['one', { requests: [], stores: [] }],
  ]);
  assert.deepEqual(closed.stores.map((s) => s.key).sort(), ['session/one', 'session/two']);
  assert.ok(closed.stores.every((s) => s.size > 0));
  // Once generated, the queue is empty: the key is no longer found.
  assert.equal(m.run('"fresh"', 'one.js', { key: ['session', 'one'] }).record.result, 'fresh');

  // The bytes handed over at the close are accepted on the next compile (the
  // delegate holds the last ones it was handed).
  const name = closed.stores.at(-1).key.split('/')[1];
  m.takeLog();
  const used = m.run(`"${name}"`, 'again.js', { key: ['session', 'again'], delegate: { mode: 2, bytes: 'stored' } });
  assert.equal(used.record.result, name);
  assert.deepEqual(used.delegate.stores, []);
  assert.deepEqual(m.takeLog(), []);
});

test('sessions nest, and generation waits for the outermost to close', () => {
  assert.equal(m.session('stop').count, 0);
  assert.equal(m.session('start').count, 1);
  assert.equal(m.session('start').count, 2);
  m.run('"nested"', 'nested.js', { key: ['nest', 'a'], delegate: { mode: 1 } });
  assert.deepEqual(m.session('stop'), { count: 2, delegate: { requests: [], stores: [] } });
  const last = m.session('stop');
  assert.equal(last.count, 1);
  assert.deepEqual(last.delegate.stores.map((s) => s.key), ['nest/a']);
  assert.equal(m.session('stop').count, 0);
});

test('closing a session without a delegate drops the queue with a warning', () => {
  m.session('start');
  m.run('"dropped"', 'dropped.js', { key: ['nodelegate', 'a'], delegate: { mode: 1 } });
  m.takeLog();
  const closed = m.session('stopNull');
  assert.deepEqual(closed, { count: 1, delegate: { requests: [], stores: [] } });
  const log = m.takeLog();
  assert.equal(log.length, 1);
  assert.match(log[0], /^Warn\|.*No code-cache delegate/);
  // Without a session the next request generates at once.
  const run = m.run('"dropped"', 'dropped.js', { key: ['nodelegate', 'b'], delegate: { mode: 1 } });
  assert.equal(run.delegate.stores.length, 1);
});

test("a virtual Context uses its parent's store, and nothing once the parent is gone", () => {
  // The host has no second engine context: the child has no environment of
  // its own, so only the store operations it forwards can be driven.
  assert.equal(m.run('"kept"', 'kept.js', { key: ['virtual', 'a'], keep: true }).record.result, 'kept');
  m.child('fork');
  m.takeLog();
  assert.equal(m.child('has', 'virtual', 'a'), true);
  assert.equal(m.child('has', 'virtual', 'none'), false);
  m.child('keep', 'virtual', 'a', 'virtual', 'b');
  assert.equal(m.run('"other"', 'kept.js', { key: ['virtual', 'b'] }).record.result, 'kept');

  // Sessions opened through the child are the parent's.
  assert.equal(m.child('start'), 1);
  assert.equal(m.session('start').count, 2);
  assert.equal(m.child('queue', 'virtual', 'a', 'virtual', 'q', '"kept"'), true);
  assert.equal(m.run('"other"', 'kept.js', { key: ['virtual', 'q'] }).record.result, 'kept');
  assert.equal(m.child('stop'), 2);
  assert.deepEqual(m.session('stop').delegate.stores.map((s) => s.key), ['virtual/q']);
  assert.equal(m.child('parentless'), false);

  // The parent is destroyed and freed; the child it destroyed keeps nothing
  // and never reaches it.
  m.renewContext();
  assert.equal(m.child('parentless'), true);
  assert.equal(m.child('has', 'virtual', 'a'), false);
  assert.equal(m.child('queue', 'virtual', 'a', 'virtual', 'q', '"kept"'), false);
  assert.equal(m.child('start'), 1);
  assert.equal(m.child('stop'), 1);
});
