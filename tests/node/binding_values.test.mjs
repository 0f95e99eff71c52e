// A Context's values, strings and byte buffers inside real Node.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { collectUntil, gc, loadModule, nextTurn } from './native_module.mjs';

const m = loadModule('binding_values');

// A label for assertion messages, for values String() refuses.
const describe = (value) => {
  try {
    return typeof value === 'symbol' ? value.toString() : String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
};

test('valueToString follows ToString; undefined and null give the empty string', () => {
  const cases = [
    [undefined, ''],
    [null, ''],
    [1.5, '1.5'],
    [-0, '0'],
    [true, 'true'],
    ['\u00e9', '\u00e9'],
    ['a\u0000b', 'a\u0000b'],
    ['\u{1F600}', '\u{1F600}'],
    // UTF-8 cannot hold a lone surrogate: it becomes U+FFFD.
    ['x\uD800y', 'x\uFFFDy'],
    [[1, 2], '1,2'],
    [{ toString: () => 'custom' }, 'custom'],
    [12345678901234567890n, '12345678901234567890'],
  ];
  for (const [value, expected] of cases) {
    assert.equal(m.toStringOf(value), expected, describe(value));
  }
  m.takeLog();
});

test('a value whose conversion throws gives the empty string and logs the exception', () => {
  const throwing = {
    toString() {
      throw new Error('no text');
    },
  };
  for (const value of [Symbol('s'), throwing]) {
    assert.equal(m.toStringOf(value), '', describe(value));
    assert.equal(m.numberOf(value), 0);
    const log = m.takeLog();
    assert.equal(log.filter((line) => line.startsWith('Error|[general] Uncaught JS Exception:')).length, 2);
  }
});

test('valueToU16String keeps every UTF-16 unit, lone surrogates and NULs too', () => {
  const cases = [
    [undefined, []],
    [null, []],
    ['a\u0000b', [0x61, 0, 0x62]],
    ['\uD800x', [0xd800, 0x78]],
    ['\uDFFF', [0xdfff]],
    [12, [0x31, 0x32]],
    [{ toString: () => '\u00e9' }, [0xe9]],
  ];
  for (const [value, units] of cases) {
    assert.deepEqual(m.toU16Of(value), units, JSON.stringify(value));
  }
});

test('a null handle gives the empty string, 0, false and the empty view', () => {
  assert.deepEqual(m.nullHandle(), {
    valueToString: '',
    stringRefToString: '',
    valueToU16String: 0,
    valueToDouble: 0,
    types: { object: false, string: false, null: false, undefined: false },
    convertToBufferView: 0,
  });
});

test('valueToDouble follows ToNumber', () => {
  for (const [value, expected] of [
    ['12', 12],
    [' 7 ', 7],
    [null, 0],
    [undefined, NaN],
    [true, 1],
    ['x', NaN],
    [{ valueOf: () => 4.5 }, 4.5],
    [[], 0],
  ]) {
    assert.ok(Object.is(m.numberOf(value), expected), describe(value));
  }
});

test('type tests', () => {
  const none = { object: false, string: false, null: false, undefined: false };
  const cases = [
    [{}, { ...none, object: true }],
    [[], { ...none, object: true }],
    [() => 1, { ...none, object: true }],
    ['s', { ...none, string: true }],
    [null, { ...none, null: true }],
    [undefined, { ...none, undefined: true }],
    [3, none],
    [Symbol('s'), none],
  ];
  for (const [value, types] of cases) {
    assert.deepEqual(m.typesOf(value), types, describe(value));
  }
});

test('makeStringValue stops at the NUL only when asked to', () => {
  const bytes = [0x61, 0, 0x62, 0xc3, 0xa9];
  assert.equal(m.makeString(bytes, -1), 'a');
  assert.equal(m.makeString(bytes, 5), 'a\u0000b\u00e9');
  assert.equal(m.makeString(bytes, 0), '');
  // Wide text: one UTF-16 unit per wide character.
  assert.equal(m.makeWide([0x68, 0xe9, 0, 0x21]), 'h\u00e9\u0000!');
  assert.equal(m.makeWide([0x68, 0xe9, 0, 0x21], -1), 'h\u00e9');
  assert.equal(m.makeWide([0x68, 0xe9, 0, 0x21], 4), 'h\u00e9\u0000!');
  assert.equal(m.makeU16([0xd800, 0x41, 0]), '\uD800A\u0000');
});

test('lists and native values', () => {
  assert.deepEqual(m.listOf(), []);
  assert.deepEqual(m.listOf(['a', '', 'b\u0000c', 3]), ['a', '', 'b\u0000c', '3']);
  assert.deepEqual(m.nativeValues(), {
    int: -7,
    unsignedLong: 2 ** 53,
    literal: 'lit',
    text: 'a\u0000b',
    bool: true,
    undefined: undefined,
    nullBuffer: null,
  });
});

test('buffer views cover just the bytes of an ArrayBuffer or typed array', () => {
  const buffer = new ArrayBuffer(32);
  new Uint8Array(buffer).forEach((_, i, a) => (a[i] = i));
  const range = (start, count) => Array.from({ length: count }, (_, i) => start + i);
  const cases = [
    [buffer, 0, 32],
    [new Uint8Array(buffer, 3, 4), 3, 4],
    [new Int8Array(buffer, 5), 5, 27],
    [new Uint8ClampedArray(buffer, 1, 2), 1, 2],
    [new Int16Array(buffer, 2, 3), 2, 6],
    [new Uint16Array(buffer, 30, 1), 30, 2],
    [new Int32Array(buffer, 4, 2), 4, 8],
    [new Uint32Array(buffer, 28), 28, 4],
    [new Float32Array(buffer, 8, 1), 8, 4],
    [new Float64Array(buffer, 16, 2), 16, 16],
    [new BigInt64Array(buffer, 8, 1), 8, 8],
    [new BigUint64Array(buffer, 24), 24, 8],
    [Buffer.from(buffer, 10, 3), 10, 3],
    [new Uint8Array(buffer, 32), 0, 0],
  ];
  for (const [value, start, size] of cases) {
    const expected = size === 0 ? { size: 0, bytes: [] } : { size, bytes: range(start, size) };
    assert.deepEqual(m.viewOf(value, false), expected, `${value.constructor.name} at ${start}`);
    assert.deepEqual(m.viewOf(value, true), expected);
  }
  // Writes through a view land in the JavaScript bytes of its range only.
  m.viewFill(new Uint16Array(buffer, 6, 2), 0xff);
  const bytes = new Uint8Array(buffer);
  assert.deepEqual(Array.from(bytes.subarray(5, 11)), [5, 255, 255, 255, 255, 10]);
});

test('anything else, and detached buffers, give the empty view', () => {
  const empty = { size: 0, bytes: [] };
  const detached = new ArrayBuffer(8);
  const overDetached = new Uint8Array(detached, 2, 4);
  structuredClone(detached, { transfer: [detached] });
  assert.equal(detached.byteLength, 0);
  for (const value of [
    1,
    'bytes',
    {},
    [1, 2],
    null,
    undefined,
    new DataView(new ArrayBuffer(4)),
    detached,
    overDetached,
  ]) {
    assert.deepEqual(m.viewOf(value, false), empty, describe(value));
  }
});

test('an external ArrayBuffer shares the native bytes and frees them once collected', async () => {
  const before = m.watchedBuffers();
  (() => {
    const shared = m.external(4, false);
    assert.ok(shared instanceof ArrayBuffer);
    assert.deepEqual(Array.from(new Uint8Array(shared)), [1, 2, 3, 4]);
    new Uint8Array(shared)[2] = 99;
    assert.equal(m.nativeByte(before.count, 2), 99);
    const [first, second] = m.externalTwice(3);
    new Uint8Array(first)[0] = 42;
    assert.equal(new Uint8Array(second)[0], 42);
    const { buffer, capacity } = m.resized(4, 2);
    assert.equal(buffer.byteLength, 2);
    assert.equal(capacity, 4);
    assert.equal(m.resized(4, 8).buffer.byteLength, 8);
    assert.deepEqual(Array.from(new Uint8Array(m.resized(4, 8).buffer)), [1, 2, 3, 4, 0, 0, 0, 0]);
    assert.equal(m.watchedBuffers().live, before.live + 5);
  })();
  await collectUntil(() => m.watchedBuffers().live === before.live, 'every buffer freed');
});

test('when the engine refuses external memory, JavaScript gets a copy and the buffer goes', async () => {
  const before = m.watchedBuffers();
  const copy = m.external(5, true);
  assert.ok(copy instanceof ArrayBuffer, 'a read must not come back as null');
  assert.deepEqual(Array.from(new Uint8Array(copy)), [1, 2, 3, 4, 5]);
  // Nothing keeps the native buffer: the copy is JavaScript's own.
  assert.equal(m.nativeByte(before.count, 0), -1);
  assert.equal(m.watchedBuffers().live, before.live);
  const log = m.takeLog();
  assert.ok(log.some((line) => line.includes('Uncaught JS Exception:')));
  gc();
  await nextTurn();
});
