// The bytes of write and writeSync (and of decodeBuffer) are viewed only when
// nothing can run script before they are used: a position, a name or a this
// whose conversion transfers, detaches or shrinks them leaves the bytes there
// are then, never freed or unmapped memory.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { FsReq, flags, freshDir, fsTest, gc, published } from './fs_support.mjs';

const { decodeBuffer } = published.TextEncoding;

const text = 'abcdefgh';
const filled = (options) => {
  const buffer = new ArrayBuffer(text.length, options);
  new Uint8Array(buffer).set(Buffer.from(text));
  return buffer;
};
const resizable = () => filled({ maxByteLength: 64 });
// Moved to a clone that is dropped and collected, so its memory is freed.
const transfer = (buffer) => {
  structuredClone(buffer, { transfer: [buffer] });
  gc();
  gc();
};

// [what, make() -> [bytes, what a later conversion does to them], the bytes then left]
const cases = [
  ['ArrayBuffer untouched', () => { const b = filled(); return [b, () => {}]; }, text],
  ['ArrayBuffer transferred', () => { const b = filled(); return [b, () => transfer(b)]; }, ''],
  ['Uint8Array of a transferred buffer', () => {
    const b = filled();
    return [new Uint8Array(b), () => transfer(b)];
  }, ''],
  ['Buffer over part of a transferred buffer', () => {
    const b = filled();
    return [Buffer.from(b, 2, 4), () => transfer(b)];
  }, ''],
  ['resizable ArrayBuffer shrunk to nothing', () => { const b = resizable(); return [b, () => b.resize(0)]; }, ''],
  ['resizable ArrayBuffer shrunk', () => { const b = resizable(); return [b, () => b.resize(3)]; }, 'abc'],
  ['length-tracking view of a shrunk buffer', () => {
    const b = resizable();
    return [new Uint8Array(b, 1), () => b.resize(4)];
  }, 'bcd'],
  ['fixed view left outside a shrunk buffer', () => {
    const b = resizable();
    return [new Uint8Array(b, 2, 4), () => b.resize(3)];
  }, ''],
  ['resizable ArrayBuffer transferred', () => { const b = resizable(); return [b, () => transfer(b)]; }, ''],
];

let serial = 0;
const dir = freshDir('write-bytes');
async function newFile() {
  const file = path.join(dir, `f${serial++}`);
  return [file, await FsReq.open(file, flags.O_CREAT | flags.O_RDWR | flags.O_TRUNC, 0o644)];
}

// What the file holds after write(bytes, position), called as `call` gives it.
async function written(call) {
  const [file, f] = await newFile();
  try {
    const count = await call(f);
    return [count, fs.readFileSync(file, 'latin1')];
  } finally {
    await f.close();
  }
}

fsTest('write and writeSync: a position whose conversion transfers or shrinks the bytes', async () => {
  for (const [what, make, left] of cases) {
    for (const name of ['write', 'writeSync']) {
      const [bytes, act] = make();
      const result = await written((f) => f[name](bytes, { valueOf: () => (act(), 0) }));
      assert.deepEqual(result, [left.length, left], `${name}: ${what}`);
    }
  }
});

fsTest('write and writeSync: a file class whose instance test transfers or shrinks the bytes', async () => {
  const [, probe] = await newFile();
  const File = probe.constructor;
  await probe.close();
  for (const [what, make, left] of cases) {
    for (const name of ['write', 'writeSync']) {
      const [bytes, act] = make();
      // Finding the native file behind this asks the class.
      Object.defineProperty(File, Symbol.hasInstance, {
        configurable: true,
        value(value) {
          act();
          return Function.prototype[Symbol.hasInstance].call(this, value);
        },
      });
      try {
        const result = await written((f) => f[name](bytes, 0));
        assert.deepEqual(result, [left.length, left], `${name}: ${what}`);
      } finally {
        delete File[Symbol.hasInstance];
      }
    }
  }
});

fsTest('decodeBuffer: a name whose conversion transfers or shrinks the bytes', async () => {
  for (const [what, make, left] of cases) {
    const [bytes, act] = make();
    assert.equal(decodeBuffer(bytes, { toString: () => (act(), 'latin1') }), left, what);
  }
});
