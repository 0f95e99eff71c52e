// The Context core inside real Node, through a native test module that makes a
// Context on Node's environment the way the add-on's entry point does.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import v8 from 'node:v8';
import vm from 'node:vm';

import { loadModule } from './native_module.mjs';

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

const m = loadModule('binding_context');

const nextTurn = () => new Promise((resolve) => setImmediate(resolve));

// Waits, turn by turn of the event loop, until the condition holds.
async function until(condition, what) {
  for (let turn = 0; turn < 10000; turn++) {
    if (condition()) {
      return;
    }
    await nextTurn();
  }
  assert.fail(`never happened: ${what}`);
}

// True when the engine has collected the object behind the WeakRef.
async function collected(weak) {
  await nextTurn();
  gc();
  await nextTurn();
  return weak.deref() === undefined;
}

// A protected object and a WeakRef to it; the object itself is kept nowhere else.
function protectNew() {
  const object = { payload: 'kept' };
  return { id: m.protect(object), weak: new WeakRef(object) };
}

test('a handle dropped on the JS thread deletes its reference at once', async () => {
  const before = m.listSize();
  const { id, weak } = protectNew();
  assert.equal(m.listSize(), before + 1);
  assert.equal(await collected(weak), false, 'the handle keeps its object');
  assert.equal(m.get(id).payload, 'kept');
  m.dropHere(id);
  assert.equal(m.listSize(), before);
  assert.equal(await collected(weak), true);
});

test('a handle dropped on another thread is released in a task on the JS thread', async () => {
  const before = m.listSize();
  const { id, weak } = protectNew();
  m.dropOnThreads(id, 1);
  // Still listed until the posted task has run.
  assert.equal(m.listSize(), before + 1);
  await until(() => m.listSize() === before, 'the posted release');
  assert.equal(await collected(weak), true);
});

test('three copies dropped on three threads release once', async () => {
  const before = m.listSize();
  const handles = [protectNew(), protectNew(), protectNew()];
  for (const { id } of handles) {
    m.dropOnThreads(id, 3);
  }
  await until(() => m.listSize() === before, 'every posted release');
  for (const { weak } of handles) {
    assert.equal(await collected(weak), true);
  }
});

test('destroy releases live handles, and dropping them later touches nothing', async () => {
  m.newContext();
  const first = protectNew();
  const second = protectNew();
  m.destroy();
  assert.equal(m.status().destroyed, true);
  assert.equal(m.listSize(), 0);
  assert.equal(m.get(first.id), undefined);
  assert.equal(await collected(first.weak), true, 'destroy deleted the reference');
  m.dropHere(first.id);
  m.dropOnThreads(second.id, 3);
  assert.equal(m.listSize(), 0);
  await nextTurn();
  m.newContext();
});

test('handles made on a destroyed Context hold nothing and join no list', async () => {
  m.newContext();
  m.destroy();
  // Were they listed, each one made would write into the one dropped before it.
  for (let round = 0; round < 3; round++) {
    const { id, weak } = protectNew();
    assert.equal(m.get(id), undefined);
    if (round === 1) {
      m.dropOnThreads(id, 2);
    } else {
      m.dropHere(id);
    }
    assert.equal(await collected(weak), true, 'no reference was made');
  }
  assert.equal(m.listSize(), 0);
  m.newContext();
});

test("handles made by destroy's listeners hold their value and go once, without waiting", async () => {
  for (const event of ['willDestroy', 'uncaughtException', 'didRunDestructors']) {
    for (const action of ['drop', 'keep', 'cache']) {
      const what = `${action} on ${event}`;
      m.newContext();
      let object = { payload: what };
      const weak = new WeakRef(object);
      const { held, id } = m.destroyWithListener(event, action, object);
      object = undefined;
      // The environment is there until the runtime goes, and so is the value.
      assert.equal(held, event !== 'didRunDestructors', what);
      assert.equal(m.listSize(), 0, what);
      assert.equal(await collected(weak), true, `${what}: the reference went with destroy`);
      if (action === 'keep') {
        assert.equal(m.get(id), undefined, what);
        m.dropHere(id);
      }
      const again = protectNew();
      m.dropHere(again.id);
      assert.equal(m.listSize(), 0, what);
    }
  }
  m.newContext();
});

test('work posted from many threads all reaches the JS thread', async () => {
  m.postFromThreads(8, 500);
  await until(() => m.status().ran === 4000, 'all 4000 tasks');
  assert.equal(m.status().offJsThread, 0);
});

test('after reaches the host in whole milliseconds', async () => {
  for (const [ns, ms] of [[5_000_000, 5], [2_500_000, 2], [999_999, 0]]) {
    m.after(ns);
    assert.equal(m.status().lastAfterMs, ms);
    await until(() => m.status().ran === 1, `the task after ${ns} ns`);
  }
});

test('a task may destroy its own Context, and destroy runs once', async () => {
  m.newContext();
  m.destroyInTask();
  await until(() => m.status().ran === 1, 'the destroying task');
  for (let i = 0; i < 20; i++) {
    await nextTurn();
  }
  const status = m.status();
  assert.equal(status.destroyed, true);
  // What the task posted after destroying its Context never ran.
  assert.equal(status.ran, 1);
  assert.equal(status.willDestroyCount, 1);
  m.destroy();
  assert.equal(m.status().willDestroyCount, 1);
  m.newContext();
});

test('an engine failure hands the pending exception to the uncaught-exception listeners', () => {
  for (const claim of [true, false]) {
    const seen = m.failWithPending({ answer: 42 }, claim);
    assert.equal(seen.listenerCalls, 1);
    assert.ok(seen.exception instanceof Error);
    assert.equal(seen.exception.message, 'pending boom');
    assert.equal(seen.stillPending, false);
    assert.equal(seen.value, 'answer');
  }
});
