// Native functions made by a Context, inside real Node.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { collectUntil, loadModule } from './native_module.mjs';

const m = loadModule('binding_functions');

test('a call hands the helper its arguments and this', () => {
  const echo = m.makeFunction('echo');
  assert.deepEqual(echo(), { argc: 0, argvIsNull: true, args: [], this: globalThis });
  const receiver = { name: 'receiver' };
  const three = echo.call(receiver, 1, 'two', null);
  assert.deepEqual(three, { argc: 3, argvIsNull: false, args: [1, 'two', null], this: receiver });
  assert.equal(three.this, receiver);
  const many = Array.from({ length: 12 }, (_, i) => i * 2);
  assert.deepEqual(echo(...many).args, many);
});

test('native exceptions become Errors and are reported', () => {
  const cases = [
    ['runtimeError', 'St13runtime_error: boom',
      'Error|[general] ZAV Runtime error: C++ exception while executing KREL binding: St13runtime_error: boom'],
    ['int', 'Generic C++ exception.',
      'Error|[general] ZAV Runtime error: Generic C++ exception while executing KREL binding.'],
  ];
  m.takeLog();
  for (const [mode, message, report] of cases) {
    const fn = m.makeFunction(mode);
    for (const call of [() => fn(1), () => new fn(1)]) {
      assert.throws(call, (error) => {
        assert.ok(error instanceof Error);
        assert.equal(error.message, message);
        assert.equal(error.code, undefined);
        return true;
      });
      assert.deepEqual(m.takeLog(), [report]);
    }
  }
});

test('the exception slot: an Error is thrown, JavaScript null is ignored', () => {
  assert.throws(() => m.makeFunction('error')(), { message: 'stored' });
  assert.equal(m.makeFunction('nullSlot')(), 'result');
  assert.equal(m.makeFunction('nothing')(), undefined);
});

test('new runs the construct path', () => {
  const before = m.counters();
  const Echo = m.makeFunction('echo');
  const made = new Echo('a', 'b');
  assert.equal(made.argc, 2);
  assert.deepEqual(made.args, ['a', 'b']);
  const after = m.counters();
  assert.equal(after.constructs, before.constructs + 1);
  assert.equal(after.calls, before.calls);
});

test('functions of a destroyed Context run nothing, whether it is still owned or freed', () => {
  for (const retire of [m.destroyButKeep, m.renewContext]) {
    const echo = m.makeFunction('echo');
    const Echo = m.makeFunction('echo');
    retire();
    const before = m.counters();
    assert.equal(echo(1, 2), undefined);
    assert.equal(new Echo(1) instanceof Echo, true);
    const after = m.counters();
    assert.equal(after.calls, before.calls);
    assert.equal(after.constructs, before.constructs);
  }
  // The new Context works as before.
  assert.equal(m.makeFunction('echo')(5).argc, 1);
});

test('a collected function deletes its helper once and leaves the Context\'s helpers', async () => {
  m.renewContext();
  const before = m.counters();
  assert.equal(before.helpers, 0);
  (() => {
    for (let i = 0; i < 10; i++) {
      m.makeFunction('echo')();
    }
    assert.equal(m.counters().helpers, before.helpers + 10);
  })();
  await collectUntil(() => m.counters().deleted >= before.deleted + 10, 'ten helpers deleted');
  assert.equal(m.counters().helpers, 0);
});
