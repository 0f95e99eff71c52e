// SignalDispatcher inside real Node: listeners added and removed from
// JavaScript, fired from JavaScript and from native code on the JS thread and
// on many threads, always called later on the JS thread; listeners kept until
// they are removed, also once the wrapper of a dispatcher native code keeps
// was collected; dispatchers only their wrappers own freed with their
// listeners, and, when a listener refers to its dispatcher, once it is removed.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { keepAliveUntil } from '../../host/ostra.mjs';
import { collectUntil, gc, loadModule, loadedOstra, nextTurn } from './native_module.mjs';

const m = loadModule('binding_signals');
const api = m.api();

// Resolves when the listener `done` of the dispatcher's name is called; work
// posted before it has run by then.
function sentinel(dispatcher, name = 'done') {
  return keepAliveUntil(new Promise((resolve) => {
    dispatcher.on(name, function done() {
      dispatcher.off(name, done);
      resolve();
    });
  }));
}

const expectError = (message) => (error) => {
  assert.ok(error instanceof Error, `an Error, not ${error}`);
  assert.equal(error.message, message);
  return true;
};

test('listeners run after the firing turn, with the dispatcher as this', async () => {
  const d = api.create();
  const calls = [];
  const listener = function (...args) {
    calls.push({ self: this, args });
  };
  d.on('a', listener);
  d.addEventListener('a', listener);
  const done = sentinel(d);
  d.trigger('a');
  d.trigger('a', 42, 'ignored');
  d.trigger('done');
  assert.deepEqual(calls, [], 'not inside the firing call');
  await done;
  assert.equal(calls.length, 4);
  assert.ok(calls.every((call) => call.self === d));
  assert.deepEqual(calls.map((call) => call.args), [[], [], ['42'], ['42']]);

  calls.length = 0;
  d.off('a', listener);
  d.off('a', () => {});
  d.off('unknown', listener);
  const again = sentinel(d);
  d.trigger('a', 'x');
  d.trigger('done');
  await again;
  assert.deepEqual(calls.map((call) => call.args), [['x']], 'one registration removed');

  calls.length = 0;
  d.removeEventListener('a', listener);
  const last = sentinel(d);
  d.trigger('a');
  d.trigger('done');
  await last;
  assert.deepEqual(calls, []);
});

test('an undefined or null name is the empty name', async () => {
  const d = api.create();
  const names = [];
  d.on(undefined, () => names.push('undefined'));
  d.on('', () => names.push('empty'));
  const done = sentinel(d);
  d.trigger(null);
  d.trigger('done');
  await done;
  assert.deepEqual(names, ['undefined', 'empty']);
});

test('a missing callback or a wrong this is refused', () => {
  const d = api.create();
  assert.throws(() => d.on('a', null), expectError('Failed to add event a: the callback is null.'));
  assert.throws(() => d.off('b', undefined),
                expectError('Failed to remove event b: the callback is null.'));
  assert.throws(() => d.on.call({}, 'a', () => {}),
                expectError("Invalid 'this' object used in toMethod"));
  assert.throws(() => d.trigger.call({}, 'a'),
                expectError("Invalid 'this' object used in toMethod"));
});

test('a native trigger never calls a listener inside the firing call', async () => {
  const d = api.create();
  const calls = [];
  d.on('n', (...args) => calls.push(args));
  const done = sentinel(d);
  api.fire(d, 'n');
  api.fire(d, 'n', 'text');
  assert.deepEqual(calls, []);
  api.fire(d, 'done');
  await done;
  assert.deepEqual(calls, [[], ['text']]);
});

test('triggers from 8 threads all arrive, in order per thread', async () => {
  const threads = 8;
  const perThread = 500;
  const d = api.create();
  const seen = Array.from({ length: threads }, () => []);
  d.on('t', (text) => {
    const [thread, index] = text.split(':').map(Number);
    seen[thread].push(index);
  });
  const done = sentinel(d);
  // The threads are joined before this returns: every trigger is posted.
  api.fireFromThreads(d, 't', threads, perThread);
  assert.deepEqual(seen.flat(), [], 'nothing is delivered inside the call');
  api.fire(d, 'done');
  await done;
  const expected = Array.from({ length: perThread }, (_, i) => i);
  for (let t = 0; t < threads; t++) {
    assert.deepEqual(seen[t], expected, `thread ${t}`);
  }
});

test('removing listeners during dispatch', async () => {
  const d = api.create();
  const calls = [];
  const second = () => calls.push('second');
  const first = () => {
    calls.push('first');
    d.off('e', second);
    d.off('e', first);
  };
  d.on('e', first);
  d.on('e', second);
  const done = sentinel(d);
  d.trigger('e');
  d.trigger('done');
  await done;
  // The second was already on its way when it was removed.
  assert.deepEqual(calls, ['first', 'second']);

  calls.length = 0;
  const again = sentinel(d);
  d.trigger('e');
  d.trigger('done');
  await again;
  assert.deepEqual(calls, []);
});

test('a listener that throws is reported and the others still run', async () => {
  const d = api.create();
  const calls = [];
  d.on('x', () => calls.push('before'));
  d.on('x', () => {
    throw new Error('listener failed');
  });
  d.on('x', () => calls.push('after'));
  m.takeLog();
  const done = sentinel(d);
  d.trigger('x');
  d.trigger('done');
  await done;
  assert.deepEqual(calls, ['before', 'after']);
  const reported = m.takeLog().filter((line) => line.includes('Uncaught JS Exception:'));
  assert.equal(reported.length, 1, 'reported once');
  assert.match(reported[0], /binding_signals\.test\.mjs/);
});

test('a collected wrapper leaves its listeners to the dispatcher native code keeps', async () => {
  // What an event source that hands out a new wrapper each time does: the
  // first wrapper is gone by the time the event comes.
  let serial = 0;
  let dispatcherRef = null;
  let listenerRef = null;
  const selves = [];
  (() => {
    const d = api.create();
    serial = api.serial(d);
    api.hold(d);
    const listener = function (...args) {
      selves.push(this);
      if (args[0] === 'last') {
        this.off('h', listener);
      }
    };
    d.on('h', listener);
    dispatcherRef = new WeakRef(d);
    listenerRef = new WeakRef(listener);
  })();
  await collectUntil(() => dispatcherRef.deref() === undefined, 'the wrapper is collected');
  api.fireHeld('h');
  api.fire(api.heldWrapper(0), 'h', 'native');
  const done = sentinel(api.heldWrapper(0));
  api.heldWrapper(0).trigger('h', 'last');
  api.heldWrapper(0).trigger('done');
  await done;
  assert.equal(selves.length, 3, 'every firing is delivered');
  (() => {
    // `this` is the dispatcher's one wrapper now, made anew after the collection.
    const current = api.heldWrapper(0);
    assert.ok(selves.every((self) => self === current));
    assert.equal(api.serial(current), serial);
  })();

  // Removed from inside: let go while the native side lives.
  selves.length = 0;
  await collectUntil(() => listenerRef.deref() === undefined, 'the removed listener is collected');
  const again = sentinel(api.heldWrapper(0));
  api.fireHeld('h');
  api.fireHeld('done');
  await again;
  assert.deepEqual(selves, []);
  assert.equal(api.isAlive(serial), true);
  api.releaseHeld();
  await collectUntil(() => !api.isAlive(serial), 'the dispatcher is freed with its last wrapper');
});

// Collections that certainly ran: an object nothing holds is gone.
async function collectSome() {
  const garbage = new WeakRef({});
  await collectUntil(() => garbage.deref() === undefined, 'a collection runs');
  for (let i = 0; i < 3; i++) {
    await nextTurn();
    gc();
  }
}

test('a dispatcher that only its wrapper owns is freed with its listeners', async () => {
  // `fire` leaves deliveries from other threads on their way as the last
  // reference goes. A listener whose closure reaches its dispatcher keeps
  // both alive until it is removed.
  const cases = [
    { what: 'does not refer to it', make: () => () => {} },
    { what: 'does not refer to it, fired from threads', make: () => () => {}, fire: true },
    { what: 'captures it', make: (d) => () => d.trigger('other'), holds: true },
    { what: 'removes itself', make: (d) => function self() { d.off('a', self); }, holds: true },
    { what: 'holds it in a property', make: (d) => Object.assign(() => {}, { owner: d }),
      holds: true },
    { what: 'captures it, fired from threads', make: (d) => () => d.off('a', () => {}), fire: true,
      holds: true },
  ];
  for (const { what, make, fire, holds } of cases) {
    let serial = 0;
    let dispatcherRef = null;
    let listenerRef = null;
    (() => {
      const d = api.create();
      serial = api.serial(d);
      const listener = make(d);
      d.on('a', listener);
      d.on('a', listener);
      d.addEventListener('b', listener);
      if (fire) {
        api.fireFromThreads(d, 'a', 4, 25);
      }
      dispatcherRef = new WeakRef(d);
      listenerRef = new WeakRef(listener);
    })();
    if (holds) {
      await collectSome();
      assert.notEqual(dispatcherRef.deref(), undefined, `${what}: the wrapper lives`);
      assert.equal(api.isAlive(serial), true, `${what}: the native dispatcher lives`);
      (() => {
        const d = dispatcherRef.deref();
        const listener = listenerRef.deref();
        d.off('a', listener);
        d.off('a', listener);
        d.removeEventListener('b', listener);
      })();
    }
    await collectUntil(() => dispatcherRef.deref() === undefined,
                       `${what}: the dispatcher is collected`);
    await collectUntil(() => !api.isAlive(serial), `${what}: the native dispatcher is freed`);
    await collectUntil(() => listenerRef.deref() === undefined,
                       `${what}: the listener is collected`);
  }
});

test('a live dispatcher keeps listeners nothing else holds, through collections', async () => {
  const d = api.create();
  const calls = [];
  const listenerRefs = [];
  (() => {
    for (const name of ['first', 'second', 'third']) {
      const listener = (text) => calls.push([text, name]);
      listenerRefs.push(new WeakRef(listener));
      d.on('e', listener);
    }
  })();
  await collectSome();
  assert.ok(listenerRefs.every((ref) => ref.deref() !== undefined), 'no listener is collected');
  const done = sentinel(d);
  d.trigger('e', 'js');
  api.fire(d, 'e', 'native');
  // Four threads, two events each; joined before this returns.
  api.fireFromThreads(d, 'e', 4, 2);
  api.fire(d, 'done');
  await done;
  // Each event reaches every listener, in the order they were added.
  const byEvent = new Map();
  for (const [text, name] of calls) {
    byEvent.set(text, [...(byEvent.get(text) ?? []), name]);
  }
  const texts = ['js', 'native', '0:0', '0:1', '1:0', '1:1', '2:0', '2:1', '3:0', '3:1'];
  assert.deepEqual([...byEvent.keys()].sort(), texts.sort());
  for (const [text, names] of byEvent) {
    assert.deepEqual(names, ['first', 'second', 'third'], `event ${text}`);
  }
});

test('a removed listener is let go while its dispatcher lives', async () => {
  const d = api.create();
  const calls = [];
  let listenerRef = null;
  (() => {
    const listener = () => calls.push('called');
    listenerRef = new WeakRef(listener);
    d.on('e', listener);
    d.on('e', listener);
    d.off('e', listener);
  })();
  await collectSome();
  assert.notEqual(listenerRef.deref(), undefined, 'the registration left keeps it');
  const done = sentinel(d);
  d.trigger('e');
  d.trigger('done');
  await done;
  assert.deepEqual(calls, ['called']);

  d.removeEventListener('e', listenerRef.deref());
  await collectUntil(() => listenerRef.deref() === undefined, 'the listener is collected');
  const again = sentinel(d);
  d.trigger('e');
  d.trigger('done');
  await again;
  assert.deepEqual(calls, ['called']);
});

test('a listener removed with deliveries on their way is still called for each', async () => {
  const d = api.create();
  const calls = [];
  (() => {
    const listener = (text) => calls.push(text);
    d.on('e', listener);
    api.fireFromThreads(d, 'e', 2, 3);
    d.off('e', listener);
  })();
  // Before any delivery: only the dispatcher still holds the listener.
  gc();
  const done = sentinel(d);
  api.fire(d, 'done');
  await done;
  assert.deepEqual(calls.sort(), ['0:0', '0:1', '0:2', '1:0', '1:1', '1:2']);
});

test('listeners leave the dispatcher object as it was, frozen or not', async () => {
  const plain = api.create();
  const frozen = Object.freeze(api.create());
  const keysBefore = [Reflect.ownKeys(plain), Reflect.ownKeys(frozen)];
  const calls = [];
  plain.on('e', () => calls.push('plain'));
  frozen.on('e', () => calls.push('frozen'));
  assert.deepEqual([Reflect.ownKeys(plain), Reflect.ownKeys(frozen)], keysBefore);
  await collectSome();
  const done = sentinel(plain);
  frozen.trigger('e');
  plain.trigger('e');
  plain.trigger('done');
  await done;
  assert.deepEqual(calls, ['frozen', 'plain']);
});

// Last: it replaces the module's Context.
test('a listener registered in a destroyed Context is not called', async () => {
  let called = false;
  const old = api.create();
  api.hold(old);
  old.on('gone', () => {
    called = true;
  });
  m.renewContext();
  const fresh = m.api();
  const d = fresh.create();
  fresh.hold(d);
  // Held in order: the old dispatcher fires first.
  const done = sentinel(d, 'gone');
  fresh.fireHeld('gone');
  await done;
  fresh.fireHeld('gone');
  assert.equal(called, false);
  fresh.releaseHeld();
});

// After the test above: it replaces the module's Context once more, so that
// nothing of the binding's own was made in it before the patches.
test('on, off and trigger do not use what a program patched', () => {
  const { push, indexOf, splice } = Array.prototype;
  const { WeakMap } = globalThis;
  const refuse = () => {
    throw new Error('patched built-in called');
  };
  const calls = [];
  m.renewContext();
  const fresh = m.api();
  const d = fresh.create();
  // The library's part, deliveries included, runs inside the patched span;
  // node's own, which may use what is patched, runs once it is undone.
  try {
    Object.assign(Array.prototype, { push: refuse, indexOf: refuse, splice: refuse });
    globalThis.WeakMap = class {
      constructor() {
        refuse();
      }
    };
    const listener = (text) => {
      calls[calls.length] = text;
    };
    const removed = () => {
      calls[calls.length] = 'removed';
    };
    d.on('e', listener);
    d.addEventListener('e', removed);
    d.on('e', listener);
    d.off('e', listener);
    d.removeEventListener('e', removed);
    d.trigger('e', 'js');
    fresh.fire(d, 'e', 'native');
    fresh.fireFromThreads(d, 'e', 2, 1);
    loadedOstra().host.drainPosted();
  } finally {
    Object.assign(Array.prototype, { push, indexOf, splice });
    globalThis.WeakMap = WeakMap;
  }
  assert.deepEqual(calls.sort(), ['0:0', '1:0', 'js', 'native']);
});
