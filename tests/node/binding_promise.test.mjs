// Promise inside real Node: settled from the JS thread and from other
// threads, awaited as JavaScript promises in one or two Contexts and by
// blocking calls, refused a second result, rejected when dropped unsettled.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { keepAliveUntil } from '../../host/ostra.mjs';
import { loadModule, loadedOstra, nextTurn } from './native_module.mjs';

const m = loadModule('binding_promise');
const api = m.api();

// The outcome of a JavaScript promise, once settled (Node's loop is held
// open meanwhile: the settlement may come from another thread).
function outcome(promise) {
  return keepAliveUntil(
    promise.then(
      (value) => ({ resolved: value }),
      (reason) => ({ rejected: reason }),
    ),
  ).then(async (result) => {
    // Later tasks posted with it have run too.
    for (let i = 0; i < 3; i++) {
      await nextTurn();
    }
    return result;
  });
}

const settledAs = (success, value) => (success ? { resolved: value } : { rejected: value });

const dropped = (name) => `Promise ${name} was dropped before it was settled.`;

const expectError = (message) => (error) => {
  assert.ok(error instanceof Error, `an Error, not ${error}`);
  assert.equal(error.message, message);
  return true;
};

// What a blocking wait gives: its value, or what it threw.
function waitOutcome(call) {
  try {
    return { resolved: call() };
  } catch (error) {
    return { rejected: error };
  }
}

const values = [
  // [success, value]
  [1, 42],
  [1, -2.5],
  [1, 'text'],
  [1, ''],
  [1, undefined],
  [0, -2],
  [0, 'Invalid buffer length.'],
  [0, undefined],
];

test('settled on the JS thread before and after the JavaScript promise is asked for', async () => {
  for (const [success, value] of values) {
    for (const askFirst of [true, false]) {
      const id = api.create();
      const early = askFirst ? api.promise(id) : null;
      assert.equal(api.settle(id, success, value), true);
      const promise = api.promise(id);
      assert.ok(promise instanceof Promise);
      if (askFirst) {
        assert.equal(promise, early, 'one JavaScript promise per Context');
      }
      assert.deepEqual(await outcome(promise), settledAs(success, value), `${success} ${value}`);
      assert.equal(api.promise(id), promise);
      api.release(id);
    }
  }
});

test('a second result is refused and the first stands', async () => {
  const id = api.create();
  const promise = api.promise(id);
  assert.equal(api.settle(id, 1, 'first'), true);
  assert.equal(api.settle(id, 0, 'second'), false);
  assert.equal(api.settle(id, 1, 'third'), false);
  api.settleOnThread(id, 0, 'from a thread', 0);
  assert.equal(api.joinThreads(), 0);
  assert.deepEqual(await outcome(promise), { resolved: 'first' });
  assert.deepEqual(waitOutcome(() => api.waitSync(id)), { resolved: 'first' });
  api.release(id);
});

test('settled from another thread', async () => {
  for (const [success, value] of values) {
    const id = api.create();
    const promise = api.promise(id);
    api.settleOnThread(id, success, value, 1);
    assert.deepEqual(await outcome(promise), settledAs(success, value));
    api.release(id);
  }
  assert.equal(api.joinThreads(), values.length);
});

test('8 threads settle many promises, each exactly once with its value', async () => {
  const threads = 8;
  const perThread = 250;
  const promises = api.stress(threads, perThread);
  assert.equal(promises.length, threads * perThread);
  const results = await keepAliveUntil(Promise.allSettled(promises));
  // Two threads tried each promise; one settlement was taken.
  assert.equal(api.joinThreads(), threads * perThread);
  results.forEach((result, i) => {
    if (i % 3 !== 0) {
      assert.deepEqual(result, { status: 'fulfilled', value: i });
    } else {
      assert.deepEqual(result, { status: 'rejected', reason: `r${i}` });
    }
  });
});

test('a blocking wait returns the value or throws the bare rejection value', () => {
  for (const [success, value] of values) {
    // Settled before the wait, and by a thread while the JS thread waits.
    for (const delayMs of [-1, 0, 20]) {
      const id = api.create();
      if (delayMs < 0) {
        api.settle(id, success, value);
      } else {
        api.settleOnThread(id, success, value, delayMs);
      }
      const result = waitOutcome(() => api.waitSync(id));
      assert.deepEqual(result, settledAs(success, value), `${success} ${value} after ${delayMs}`);
      // A blocking wait asks for no JavaScript promise; one asked for later
      // is already settled.
      api.release(id);
    }
  }
  api.joinThreads();
});

test('a blocking wait and JavaScript promises of one result all get it', async () => {
  for (let round = 0; round < 20; round++) {
    const id = api.create();
    const promise = api.promise(id);
    api.settleOnThread(id, round % 2, round, round % 3);
    assert.deepEqual(waitOutcome(() => api.waitSync(id)), settledAs(round % 2, round));
    assert.deepEqual(await outcome(promise), settledAs(round % 2, round));
    api.release(id);
  }
  assert.equal(api.joinThreads(), 20);
});

test('a promise dropped unsettled rejects its JavaScript promise', async () => {
  // Dropped by the JS thread, and by another thread that held it last.
  for (const holdMs of [null, 0, 20]) {
    const id = api.create();
    const promise = api.promise(id);
    if (holdMs === null) {
      api.release(id);
    } else {
      api.holdOnThread(id, holdMs);
    }
    const result = await outcome(promise);
    assert.ok(result.rejected instanceof Error, `dropped after ${holdMs}`);
    assert.equal(result.rejected.message, dropped('PromiseTest::create'));
  }
  api.joinThreads();
});

test('a promise dropped unsettled releases a blocked waiter and rejects its JavaScript promise', async () => {
  // The waiter is its only owner from the start, or a thread held it for a
  // while and let go.
  for (const holdMs of [-1, 0, 30]) {
    const id = api.create();
    const promise = api.promise(id);
    assert.throws(() => api.dropSync(id, holdMs), expectError(dropped('PromiseTest::create')));
    assert.equal((await outcome(promise)).rejected.message, dropped('PromiseTest::create'));
  }
  api.joinThreads();
});

test('a result maker that throws is reported and rejects', async () => {
  m.takeLog();
  const rejection = (result) => {
    assert.ok(result.rejected instanceof Error, `an Error, not ${JSON.stringify(result)}`);
    assert.match(result.rejected.message, /runtime_error: maker failed$/);
  };
  // Posted from a thread, settled at once when asked for after settlement,
  // and thrown to a blocking caller.
  const posted = api.create();
  const postedPromise = api.promise(posted);
  api.settleThrowing(posted, 1);
  rejection(await outcome(postedPromise));
  api.joinThreads();

  const late = api.create();
  api.settleThrowing(late, 0);
  rejection(await outcome(api.promise(late)));
  rejection(waitOutcome(() => api.waitSync(late)));
  api.release(posted);
  api.release(late);

  const reports = m.takeLog().filter((line) => line.includes('maker failed'));
  assert.equal(reports.length, 3, reports.join('\n'));
  for (const line of reports) {
    assert.match(line, /^Error\|\[general\] ZAV Runtime error: C\+\+ exception while executing KREL binding:/);
  }
});

test('a result whose value cannot be made settles with undefined', async () => {
  for (const success of [1, 0]) {
    const id = api.create();
    const promise = api.promise(id);
    assert.equal(api.settleWithNoValue(id, success), true);
    assert.deepEqual(await outcome(promise), settledAs(success, undefined));
    if (success) {
      assert.equal(api.waitSync(id), undefined);
    } else {
      assert.throws(
        () => api.waitSync(id),
        expectError('Native function call failed without an exception value.'),
      );
    }
    api.release(id);
  }
});

test('a null promise', () => {
  assert.equal(api.nullPromise(), null);
  assert.throws(
    () => api.nullPromiseSync(),
    expectError('Invalid promise used in Promise::toJSWithSyncWait call.'),
  );
  // A failure recorded before is the one thrown.
  assert.throws(() => api.failedThenNullSync(), (error) => error === 'recorded first');
});

test('Promise::resolved and Promise::rejected settle with undefined', async () => {
  assert.deepEqual(await outcome(api.resolved()), { resolved: undefined });
  assert.deepEqual(await outcome(api.rejected()), { rejected: undefined });
});

test('JavaScript run while a promise is resolved may ask for the same promise', async () => {
  const id = api.create();
  assert.equal(api.settleThing(id), true);
  let inner = null;
  // Resolving with an object reads its "then" while the JavaScript promise is
  // being handed out.
  Object.defineProperty(Object.prototype, 'then', {
    configurable: true,
    get() {
      inner ??= api.promise(id);
      return undefined;
    },
  });
  let promise;
  try {
    promise = api.promise(id);
  } finally {
    delete Object.prototype.then;
  }
  assert.equal(inner, promise);
  const result = await outcome(promise);
  assert.equal(typeof result.resolved.serial(), 'number');
  api.release(id);
});

test('two Contexts awaiting one promise each get a value made in their own Context', async () => {
  const second = m.secondApi();
  for (const [success, value] of values) {
    const id = api.create();
    const first = api.promise(id);
    const other = second.promise(id);
    assert.notEqual(first, other);
    api.settleOnThread(id, success, value, 0);
    const both = await Promise.all([outcome(first), outcome(other)]);
    assert.deepEqual(both, [settledAs(success, value), settledAs(success, value)]);
    api.release(id);
  }
  api.joinThreads();

  // One native object: a wrapper of its own in each Context.
  const id = api.create();
  const first = api.promise(id);
  api.settleThing(id);
  const other = second.promise(id);
  const [a, b] = (await Promise.all([outcome(first), outcome(other)])).map((r) => r.resolved);
  assert.notEqual(a, b);
  assert.notEqual(a.serial, b.serial);
  assert.equal(a.serial(), b.serial());
  assert.throws(() => a.serial.call(b), /Invalid 'this' object used in toMethod/);
  api.release(id);
});

test('a promise dropped unsettled rejects in every Context that asked', async () => {
  const second = m.secondApi();
  const id = api.create();
  const first = api.promise(id);
  const other = second.promise(id);
  api.holdOnThread(id, 10);
  for (const result of await Promise.all([outcome(first), outcome(other)])) {
    assert.equal(result.rejected.message, dropped('PromiseTest::create'));
  }
  api.joinThreads();
});

test('a Context destroyed before the result arrives rejects its promise then; the other gets the result', async () => {
  const second = m.secondApi();
  const id = api.create();
  const first = api.promise(id);
  const other = second.promise(id);
  let otherResult = 'pending';
  other.then(
    (value) => (otherResult = { resolved: value }),
    (reason) => (otherResult = { rejected: reason }),
  );
  m.destroySecond();
  api.settleOnThread(id, 1, 7, 0);
  // The destroyed Context let go of its promise rejected, before the result
  // came; the result's task for it did nothing.
  assert.deepEqual(await outcome(first), { resolved: 7 });
  assert.equal(api.joinThreads(), 1);
  assert.ok(otherResult.rejected instanceof Error);
  assert.equal(otherResult.rejected.message, 'ZAV Context has been destroyed.');
  api.release(id);
});

// Accessors on Object.prototype for the deferred's names that swallow what is
// stored and answer undefined, array methods and Function.prototype's call
// forms that throw; with `promise`, the global Promise is replaced as well.
// Gives the function that undoes it all.
function patchBuiltIns({ promise = false } = {}) {
  const refuse = () => {
    throw new Error('patched built-in called');
  };
  const undo = [];
  const replace = (target, name, descriptor) => {
    const saved = Object.getOwnPropertyDescriptor(target, name);
    Object.defineProperty(target, name, { configurable: true, ...descriptor });
    undo[undo.length] = () => (saved === undefined ? delete target[name]
                                                   : Object.defineProperty(target, name, saved));
  };
  for (const name of ['promise', 'resolve', 'reject', 'then']) {
    replace(Object.prototype, name, { get: () => undefined, set: () => {} });
  }
  for (const name of ['push', 'pop', 'splice', 'indexOf', 'map', 'forEach']) {
    replace(Array.prototype, name, { value: refuse, writable: true });
  }
  for (const name of ['call', 'apply', 'bind']) {
    replace(Function.prototype, name, { value: refuse, writable: true });
  }
  if (promise) {
    replace(globalThis, 'Promise', { value: class { constructor() { refuse(); } }, writable: true });
  }
  return () => {
    for (let i = undo.length - 1; i >= 0; i--) {
      undo[i]();
    }
  };
}

test('promises settle whatever a program patched before their creator was made or after', async () => {
  const RealPromise = Promise;
  const then = RealPromise.prototype.then;
  const { host } = loadedOstra();
  // The module's Context made its creator in the tests above; a new second
  // Context makes its own under the patches. Its functions are made first:
  // their object is built by setting properties.
  m.destroySecond();
  const second = m.secondApi();
  for (const [when, calls, promise] of [['after', api, true], ['before', second, false]]) {
    // The library's part runs inside the patched span, its posted work too;
    // node's own, which may use what is patched, runs once it is undone.
    const outcomes = [];
    const real = [];
    let same = false;
    const asked = calls.create();
    const early = calls.create();
    const undo = patchBuiltIns({ promise });
    try {
      const jsPromises = [calls.promise(asked), calls.promise(asked)];
      calls.settle(asked, 1, 'resolved later');
      calls.settle(early, 0, 'rejected first');
      jsPromises[2] = calls.promise(early);
      host.drainPosted();
      same = jsPromises[0] === jsPromises[1];
      for (let i = 0; i < 3; i++) {
        real[i] = Object.getPrototypeOf(jsPromises[i]) === RealPromise.prototype;
        outcomes[i] = 'pending';
        if (real[i]) {
          Reflect.apply(then, jsPromises[i], [(value) => (outcomes[i] = { resolved: value }),
                                              (reason) => (outcomes[i] = { rejected: reason })]);
        }
      }
    } finally {
      undo();
    }
    assert.equal(Promise, RealPromise);
    for (let i = 0; i < 3; i++) {
      await nextTurn();
    }
    calls.release(asked);
    calls.release(early);
    assert.deepEqual({ same, real, outcomes }, {
      same: true,
      real: [true, true, true],
      outcomes: [{ resolved: 'resolved later' }, { resolved: 'resolved later' },
                 { rejected: 'rejected first' }],
    }, `patched ${when}`);
  }
  m.destroySecond();
});
