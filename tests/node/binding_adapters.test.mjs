// The binding adapters inside real Node: methods of a bound class and plain
// functions published with toMethod and toSyncMethod, dictionaries and
// read-only accessors.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { gc, loadModule } from './native_module.mjs';

const m = loadModule('binding_adapters');
const api = m.api();

const expectError = (message) => (error) => {
  assert.ok(error instanceof Error, `an Error, not ${error}`);
  assert.equal(error.message, message);
  assert.equal(error.code, undefined);
  return true;
};
const tooFew = expectError('Native function call expected more arguments.');
const notConstructible = expectError('Cannot invoke this function as constructor.');

test('each method with too few, extra and wrongly typed arguments', () => {
  const counter = api.newCounter();
  const cases = [
    // [call, expected result or an error check]
    [() => counter.add(1, 2), 3],
    [() => counter.add(1, 2, 'extra', {}), 6],
    [() => counter.add('3', true), 10],
    [() => counter.add({ valueOf: () => 2 }, null), 12],
    [() => counter.add(undefined, 'x'), 12],
    [() => counter.add(1), tooFew],
    [() => counter.add(), tooFew],
    [() => counter.label('a'), 'counter:a'],
    [() => counter.label(5, 6), 'counter:5'],
    [() => counter.label(null), 'counter:'],
    [() => counter.label(undefined), 'counter:'],
    [() => counter.label(), tooFew],
    [() => counter.sum(new Uint8Array([1, 2, 250])), 253],
    [() => counter.sum(new Uint16Array([1, 256]).subarray(1)), 1],
    [() => counter.sum('bytes'), 0],
    [() => counter.sum(7), 0],
    [() => counter.sum(), tooFew],
    [() => api.concat('a', 'b'), 'a|b'],
    [() => api.concat(1, null, 'extra'), '1|'],
    [() => api.concat('\u0000', '\uD800'), '\u0000|\uFFFD'],
    [() => api.concat('a'), tooFew],
    [() => api.viewSize(new ArrayBuffer(9)), 9],
    [() => api.viewSize(new DataView(new ArrayBuffer(9))), 0],
    [() => api.viewSize(42), 0],
    [() => api.viewSize(), tooFew],
  ];
  for (const [call, expected] of cases) {
    if (typeof expected === 'function') {
      assert.throws(call, expected, call.toString());
    } else {
      assert.equal(call(), expected, call.toString());
    }
  }
  const value = { same: true };
  assert.equal(counter.same(value), value);
  assert.equal(counter.reset(), undefined);
  assert.equal(counter.total, 0);
});

test('an argument is converted before a later missing one is noticed', () => {
  let converted = 0;
  const text = { toString: () => (converted++, 'x') };
  assert.throws(() => api.concat(text), tooFew);
  assert.equal(converted, 1);
});

test('numbers convert to the parameter type, saturating where they do not fit', () => {
  const cases = [
    [api.asInt, 3.9, 3],
    [api.asInt, -3.9, -3],
    [api.asInt, '12', 12],
    [api.asInt, NaN, 0],
    [api.asInt, undefined, 0],
    [api.asInt, 2 ** 31, 2 ** 31 - 1],
    [api.asInt, -(2 ** 40), -(2 ** 31)],
    [api.asInt, Infinity, 2 ** 31 - 1],
    [api.asInt, -Infinity, -(2 ** 31)],
    [api.asLongLong, -3.9, -3],
    [api.asLongLong, 2 ** 53, 2 ** 53],
    [api.asLongLong, 2 ** 70, 2 ** 63],
    [api.asLongLong, -Infinity, -(2 ** 63)],
    [api.asLongLong, NaN, 0],
    [api.asSize, -1, '18446744073709551615'],
    [api.asSize, 3.9, '3'],
    [api.asSize, 2 ** 63, '9223372036854775808'],
    [api.asSize, 2 ** 64, '18446744073709551615'],
    [api.asSize, Infinity, '18446744073709551615'],
    [api.asSize, NaN, '0'],
    [api.asSize, -Infinity, '9223372036854775808'],
  ];
  for (const [fn, input, expected] of cases) {
    assert.equal(fn(input), expected, `${fn.name}(${input})`);
  }
});

test('new on a method throws', () => {
  const counter = api.newCounter();
  for (const method of [api.concat, api.newCounter, counter.add, counter.label]) {
    assert.throws(() => new method('a', 'b'), notConstructible);
  }
  assert.throws(() => new counter.constructor(), expectError(
    'The ::create static method has not been implemented for this class.'));
});

test('a method of a bound class needs a live wrapper of its class as this', () => {
  const counter = api.newCounter();
  const other = api.newOther();
  const { add, later, laterSync } = counter;
  const wrongThis = expectError("Invalid 'this' object used in toMethod");
  const wrongThisSync = expectError("Invalid 'this' object used in toSyncMethod");
  for (const self of [{}, null, undefined, 3, other, Object.create(Object.getPrototypeOf(counter))]) {
    assert.throws(() => add.call(self, 1, 2), wrongThis);
    assert.throws(() => later.call(self, 1), wrongThis);
    assert.throws(() => laterSync.call(self, 1), wrongThisSync);
  }
  // Arguments are checked before this: a missing one is reported first.
  assert.throws(() => add.call({}, 1), tooFew);
  // A plain function ignores this.
  assert.equal(api.concat.call(other, 'x', 'y'), 'x|y');
});

test('results: promises through their own toJS, blocking calls through their wait', () => {
  const counter = api.newCounter();
  assert.deepEqual(counter.later(4), { promiseOf: 4 });
  assert.deepEqual(api.resolved(5), { promiseOf: 5 });
  assert.equal(api.noPromise(), null);
  assert.equal(counter.laterSync(6), 6);
  assert.equal(api.resolvedSync(7), 7);
  // A blocking call throws the bare rejection value, not an Error.
  assert.throws(() => api.rejectedSync(-2), (thrown) => thrown === -2);
  assert.throws(() => api.noPromiseSync(), expectError('no promise'));
});

test('a failure without a value to throw is thrown as an Error, not returned as success', () => {
  const failed = expectError('Native function call failed without an exception value.');
  assert.throws(() => api.rejectedWithoutValueSync(), failed);
  assert.throws(() => api.failSilently(), failed);
});

test('dictionaries and property lists', () => {
  assert.equal(api.version, 1);
  assert.deepEqual(Object.keys(api).slice(0, 3), ['newCounter', 'newOther', 'concat']);
  const target = {};
  api.setAll(target);
  assert.deepEqual(Object.keys(target), ['a', 'b', 'c', 'd', 'e', 'f', 'g']);
  assert.deepEqual({ ...target, g: typeof target.g }, {
    a: 1, b: true, c: 3, d: 'literal', e: 'std\u0000string', f: 'own', g: 'function',
  });
  assert.equal(target.g('p', 'q'), 'p|q');

  // An entry that cannot be set is left out; the later ones are set.
  const log = [];
  const guarded = {
    set c(value) {
      log.push(value);
      throw new Error('no c');
    },
  };
  m.takeLog();
  api.setAll(guarded);
  assert.deepEqual(log, [3]);
  assert.deepEqual(Object.keys(guarded), ['c', 'a', 'b', 'd', 'e', 'f', 'g']);
  assert.equal(m.takeLog().filter((line) => line.includes('Uncaught JS Exception:')).length, 1);
});

test('accessors are read-only, hidden and fixed; data properties likewise', () => {
  const counter = api.newCounter();
  counter.add(2, 3);
  assert.equal(counter.total, 5);
  assert.equal(counter.active, true);
  const prototype = Object.getPrototypeOf(counter);
  assert.deepEqual(Object.keys(prototype), ['add', 'label', 'reset', 'sum', 'same', 'later', 'laterSync', 'kind']);
  const descriptor = Object.getOwnPropertyDescriptor(prototype, 'total');
  assert.equal(descriptor.set, undefined);
  assert.equal(descriptor.enumerable, false);
  assert.equal(descriptor.configurable, false);
  // Sloppy code changes nothing; strict code (a module) gets a TypeError.
  new Function('counter', 'counter.total = 99;')(counter);
  assert.equal(counter.total, 5);
  assert.throws(() => {
    counter.total = 99;
  }, TypeError);
  assert.throws(() => Object.defineProperty(prototype, 'total', { value: 1 }), TypeError);
  assert.throws(() => delete prototype.total, TypeError);
  assert.ok(Object.hasOwn(prototype, 'total'));
  // The getter checks this as any method does.
  assert.throws(() => descriptor.get.call({}), expectError("Invalid 'this' object used in toMethod"));
  assert.throws(() => new descriptor.get(), notConstructible);

  const target = {};
  api.defineValue(target);
  assert.deepEqual(Object.getOwnPropertyDescriptor(target, 'fixed'), {
    value: 7, writable: false, enumerable: true, configurable: false,
  });
});

test('methods of a destroyed Context answer undefined and run nothing', () => {
  const counter = api.newCounter();
  const before = api.resets();
  m.renewContext();
  assert.equal(counter.reset(), undefined);
  assert.equal(api.concat('a', 'b'), undefined);
  const fresh = m.api();
  assert.equal(fresh.resets(), before);
  assert.equal(fresh.concat('a', 'b'), 'a|b');
  // The old wrapper is no object of the new Context's class.
  const { reset } = fresh.newCounter();
  assert.throws(() => reset.call(counter), expectError("Invalid 'this' object used in toMethod"));
});

test('a method whose call destroys and lets go of its Context ends normally', () => {
  // The call's own reference is then the last one: the call closes its scopes
  // on the environment it opened them on, and only then the Context goes. The
  // destroyed Context has no environment left to make the result, or the Error
  // of a native exception, in: the call answers undefined either way.
  for (const value of [21, -1]) {
    const fresh = m.api();
    const before = fresh.calls();
    assert.equal(fresh.renewing(value), undefined);
    assert.equal(fresh.concat('a', 'b'), undefined);
    const next = m.api();
    assert.equal(next.calls(), before + 1);
    assert.equal(next.concat('a', 'b'), 'a|b');
  }
  m.takeLog();
});

// Bytes that a later argument's conversion, or the lookup of this, transfers,
// detaches or shrinks: the function sees the bytes there are when it is called.
const filled = (hex, options) => {
  const buffer = new ArrayBuffer(hex.length / 2, options);
  new Uint8Array(buffer).set(Buffer.from(hex, 'hex'));
  return buffer;
};
const transfer = (buffer) => {
  structuredClone(buffer, { transfer: [buffer] });
  gc();
  gc();
};

test('bytes are viewed after every other argument is converted and this is found', () => {
  // The Context of `api` may have been renewed by an earlier test.
  const api = m.api();
  const cases = [
    // [what, make() -> [bytes, the action run inside a later conversion], expected]
    ['untouched', () => { const b = filled('0102'); return [b, () => {}]; }, '0102/2'],
    ['transferred', () => { const b = filled('010203'); return [b, () => transfer(b)]; }, '/0'],
    ['typed array of a transferred buffer', () => {
      const b = filled('010203');
      return [new Uint8Array(b, 1), () => transfer(b)];
    }, '/0'],
    ['shrunk', () => {
      const b = filled('01020304', { maxByteLength: 16 });
      return [b, () => b.resize(1)];
    }, '01/1'],
    ['shrunk to nothing', () => {
      const b = filled('01020304', { maxByteLength: 16 });
      return [b, () => b.resize(0)];
    }, '/0'],
    ['length-tracking view of a shrunk buffer', () => {
      const b = filled('01020304', { maxByteLength: 16 });
      return [new Uint8Array(b, 1), () => b.resize(3)];
    }, '0203/2'],
    ['fixed view left outside a shrunk buffer', () => {
      const b = filled('01020304', { maxByteLength: 16 });
      return [new Uint8Array(b, 1, 3), () => b.resize(2)];
    }, '/0'],
  ];
  const reader = api.newReader();
  const Reader = reader.constructor;
  for (const [what, make, expected] of cases) {
    let [bytes, act] = make();
    // The second argument's conversion, with a third after it.
    assert.equal(api.bytesThen(bytes, { toString: () => (act(), 'text') }, 7), `${expected}|text|7`, what);
    [bytes, act] = make();
    // The last argument's conversion.
    assert.equal(api.bytesThen(bytes, 'text', { valueOf: () => (act(), 7) }), `${expected}|text|7`, what);
    [bytes, act] = make();
    assert.equal(reader.from(bytes, { valueOf: () => (act(), 0) }), expected, `${what}, member`);
    // Finding the object behind this asks the class, which may run script.
    [bytes, act] = make();
    Object.defineProperty(Reader, Symbol.hasInstance, {
      configurable: true,
      value(value) {
        act();
        return Function.prototype[Symbol.hasInstance].call(this, value);
      },
    });
    try {
      assert.equal(reader.from(bytes, 0), expected, `${what}, through this`);
    } finally {
      delete Reader[Symbol.hasInstance];
    }
  }
});

test('an argument whose conversion throws: that exception is thrown, nothing is called or logged', () => {
  const api = m.api();
  const marker = new Error('from the conversion');
  // [what, value, the thrown value, or the class of the engine's own error]
  const throwing = [
    ['a symbol', Symbol('s'), TypeError],
    ['toPrimitive throwing', { [Symbol.toPrimitive]() { throw marker; } }, marker],
    ['null thrown', { [Symbol.toPrimitive]() { throw null; } }, null],
    ['undefined thrown', { [Symbol.toPrimitive]() { throw undefined; } }, undefined],
  ];
  const asText = [...throwing, ['toString throwing', { toString() { throw marker; } }, marker]];
  // Text from a BigInt is its digits; a number from one is a TypeError.
  const asNumber = [...throwing, ['valueOf throwing', { valueOf() { throw marker; } }, marker],
    ['a BigInt', 10n, TypeError]];
  const counter = api.newCounter();
  const bytes = new Uint8Array([1]);
  const calls = [
    // [name, call with the value in one argument, whether a BigInt throws there]
    ['concat, first', (v) => api.concat(v, 'b'), false],
    ['concat, second', (v) => api.concat('a', v), false],
    ['asInt', (v) => api.asInt(v), true],
    ['asLongLong', (v) => api.asLongLong(v), true],
    ['asSize', (v) => api.asSize(v), true],
    ['bytesThen, text', (v) => api.bytesThen(bytes, v, 1), false],
    ['bytesThen, number', (v) => api.bytesThen(bytes, 'a', v), true],
    ['add', (v) => counter.add(1, v), true],
    ['label', (v) => counter.label(v), false],
    ['laterSync', (v) => counter.laterSync(v), true],
    ['resolvedSync', (v) => api.resolvedSync(v), true],
    ['resolved', (v) => api.resolved(v), true],
  ];
  m.takeLog();
  for (const [name, call, numeric] of calls) {
    for (const [what, value, expected] of numeric ? asNumber : asText) {
      const before = [api.calls(), counter.total];
      let caught = 'nothing thrown';
      try {
        call(value);
      } catch (error) {
        caught = { error };
      }
      assert.notEqual(caught, 'nothing thrown', `${name}: ${what}`);
      if (typeof expected === 'function') {
        assert.ok(caught.error instanceof expected, `${name}: ${what}: ${caught.error}`);
      } else {
        assert.equal(caught.error, expected, `${name}: ${what}`);
      }
      assert.deepEqual([api.calls(), counter.total], before, `${name}: ${what}: not called`);
    }
  }
  // Arguments after the one that threw are not converted.
  let later = 0;
  assert.throws(() => api.concat(Symbol('s'), { toString: () => (later++, 'b') }), TypeError);
  assert.throws(() => api.bytesThen(bytes, Symbol('s')), TypeError);
  assert.equal(later, 0);
  // Conversions that do not throw keep their results.
  assert.equal(api.concat(10n, undefined), '10|');
  assert.equal(api.asInt('12'), 12);
  assert.equal(counter.add(null, undefined), 0);
  assert.deepEqual(m.takeLog().filter((line) => line.includes('Uncaught JS Exception')), []);
});
