// File objects: read and write round trips against Node's fs, closing, and
// what the library guarantees about the caller's buffer and descriptor.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { FsReq, gc, code, flags, freshDir, fsTest, openDescriptors, rejection, thrown } from './fs_support.mjs';

const MiB = 1024 * 1024;
const rw = flags.O_RDWR | flags.O_CREAT;

const bytesOf = (arrayBuffer) => Buffer.from(arrayBuffer);

fsTest('writes at offsets and reads back a few MiB, against Node’s reads and writes', async () => {
  const file = path.join(freshDir('rw'), 'data');
  const data = crypto.randomBytes(3 * MiB + 123);
  const f = await FsReq.open(file, rw | flags.O_TRUNC, 0o600);
  // Out of order, at offsets, async and blocking mixed.
  const pieces = [[2 * MiB, 3 * MiB + 123], [0, MiB], [MiB, 2 * MiB]];
  assert.equal(await f.write(data.subarray(...pieces[0]), pieces[0][0]), pieces[0][1] - pieces[0][0]);
  assert.equal(f.writeSync(data.subarray(...pieces[1]), pieces[1][0]), MiB);
  // A typed array's own range of a larger buffer.
  const view = new Uint8Array(data.buffer, data.byteOffset + pieces[2][0], MiB);
  assert.equal(await f.write(view, pieces[2][0]), MiB);
  assert.deepEqual(fs.readFileSync(file), data);

  const whole = await f.read(0, data.length + 1000);
  assert.ok(whole instanceof ArrayBuffer);
  assert.deepEqual(bytesOf(whole), data);
  assert.deepEqual(bytesOf(f.readSync(MiB + 7, 1000)), data.subarray(MiB + 7, MiB + 1007));
  assert.deepEqual(bytesOf(await f.read(data.length - 4, 10)), data.subarray(data.length - 4));
  assert.equal((await f.read(data.length, 10)).byteLength, 0);
  assert.equal((await f.read(5, 0)).byteLength, 0);
  assert.equal(await f.close(), 0);

  // Node writes, we read; we write, Node reads, through the same offsets.
  const other = crypto.randomBytes(MiB);
  fs.writeFileSync(file, other);
  const g = FsReq.openSync(file, flags.O_RDONLY, 0);
  assert.deepEqual(bytesOf(await g.read(0, MiB)), other);
  assert.equal(g.closeSync(), 0);
});

fsTest('position -1 reads and writes at the current position, which advances', async () => {
  const file = path.join(freshDir('cur'), 'data');
  const data = crypto.randomBytes(2 * MiB);
  const f = await FsReq.open(file, rw | flags.O_TRUNC, 0o600);
  for (let at = 0; at < data.length; at += 256 * 1024) {
    assert.equal(await f.write(data.subarray(at, at + 256 * 1024), -1), 256 * 1024);
  }
  assert.equal(f.writeSync(Buffer.from('tail'), -1), 4);
  assert.deepEqual(fs.readFileSync(file), Buffer.concat([data, Buffer.from('tail')]));
  await f.close();

  const g = await FsReq.open(file, flags.O_RDONLY, 0);
  const parts = [];
  for (;;) {
    const part = await g.read(-1, 300 * 1024);
    if (part.byteLength === 0) {
      break;
    }
    parts.push(bytesOf(part));
  }
  assert.deepEqual(Buffer.concat(parts), Buffer.concat([data, Buffer.from('tail')]));
  // A positioned read does not move the current position.
  const h = FsReq.openSync(file, flags.O_RDONLY, 0);
  assert.deepEqual(bytesOf(h.readSync(-1, 4)), data.subarray(0, 4));
  assert.deepEqual(bytesOf(h.readSync(100, 4)), data.subarray(100, 104));
  assert.deepEqual(bytesOf(h.readSync(-1, 4)), data.subarray(4, 8));
  await Promise.all([g.close(), h.close()]);
});

fsTest('O_APPEND writes go to the end whatever the position', async () => {
  const file = path.join(freshDir('append'), 'log');
  fs.writeFileSync(file, 'start;');
  const f = await FsReq.open(file, flags.O_WRONLY | flags.O_APPEND, 0);
  await f.write(Buffer.from('one;'), -1);
  f.writeSync(Buffer.from('two;'), -1);
  await f.close();
  assert.equal(fs.readFileSync(file, 'utf8'), 'start;one;two;');
});

fsTest('a read of 10 bytes from a 4-byte file gives 4; the sync twins give the promise’s answers', async () => {
  const file = path.join(freshDir('short'), 'f');
  fs.writeFileSync(file, 'abcd');
  const f = await FsReq.open(file, flags.O_RDWR, 0);
  assert.equal((await f.read(0, 10)).byteLength, 4);
  assert.deepEqual(bytesOf(f.readSync(0, 10)), bytesOf(await f.read(0, 10)));
  assert.equal(f.writeSync(Buffer.from('xy'), 1), await f.write(Buffer.from('xy'), 1));
  assert.equal(fs.readFileSync(file, 'utf8'), 'axyd');
  assert.equal(f.closeSync(), 0);
});

fsTest('read lengths of 2^32 or more reject with "Invalid buffer length." before anything is queued', async () => {
  const f = await FsReq.open('/dev/zero', flags.O_RDONLY, 0);
  for (const length of [2 ** 32, 2 ** 40, -1, -(2 ** 31), Number.MAX_VALUE, Infinity]) {
    assert.equal(await rejection(f.read(0, length)), 'Invalid buffer length.', `${length}`);
    assert.equal(thrown(() => f.readSync(0, length)), 'Invalid buffer length.', `${length}`);
  }
  // Just below the limit is a real request (the kernel gives at most ~2 GiB at once).
  assert.equal((await f.read(-1, 3.9)).byteLength, 3);
  assert.equal(await f.close(), 0);
});

fsTest('a write of something that is not a buffer writes nothing and resolves with 0', async () => {
  const file = path.join(freshDir('nobuf'), 'f');
  const f = await FsReq.open(file, rw, 0o600);
  for (const value of ['text', 42, null, undefined, {}, new DataView(new ArrayBuffer(4))]) {
    assert.equal(await f.write(value, 0), 0);
    assert.equal(f.writeSync(value, 0), 0);
  }
  assert.equal(fs.statSync(file).size, 0);
  await f.close();
});

fsTest('after a successful close every call answers EBADF and touches no descriptor', async () => {
  const dir = freshDir('closed');
  fs.writeFileSync(`${dir}/a`, 'first file');
  const f = await FsReq.open(`${dir}/a`, flags.O_RDWR, 0);
  assert.equal(await f.close(), 0);
  // The number is free now: the next open takes it, and must not be reached through f.
  fs.writeFileSync(`${dir}/b`, 'second file');
  const g = await FsReq.open(`${dir}/b`, flags.O_RDWR, 0);
  const ebadf = code('EBADF');
  assert.equal(await f.close(), ebadf);
  assert.equal(f.closeSync(), ebadf);
  assert.equal(await rejection(f.read(0, 100)), ebadf);
  assert.equal(thrown(() => f.readSync(0, 100)), ebadf);
  assert.equal(await rejection(f.write(Buffer.from('oops'), 0)), ebadf);
  assert.equal(thrown(() => f.writeSync(Buffer.from('oops'), 0)), ebadf);
  assert.equal(Buffer.from(await g.read(0, 100)).toString(), 'second file');
  assert.equal(await g.close(), 0);
  assert.equal(fs.readFileSync(`${dir}/b`, 'utf8'), 'second file');
});

fsTest('a close that fails resolves with its code, and the file object is closed for good', async () => {
  const f = await FsReq.open('/dev/null', flags.O_RDONLY, 0);
  const twice = await Promise.all([f.close(), f.close()]);
  assert.deepEqual(twice.sort(), [code('EBADF'), 0].sort());
});

fsTest('an asynchronous write copies the bytes: the buffer may be transferred and freed before it runs', async () => {
  const dir = freshDir('transfer');
  // Hold every worker thread of the add-on's libuv in the open of a FIFO, so
  // the writes wait in its queue until the buffers are long gone.
  const workers = Math.min(Math.max(Number(process.env.UV_THREADPOOL_SIZE ?? 4) || 4, 1), 1024);
  const fifos = Array.from({ length: workers }, (_, i) => path.join(dir, `fifo${i}`));
  fifos.forEach((fifo) => execFileSync('mkfifo', [fifo]));
  const file = path.join(dir, 'f');
  const f = FsReq.openSync(file, rw | flags.O_TRUNC, 0o600);
  const blocked = fifos.map((fifo) => FsReq.open(fifo, flags.O_RDONLY, 0));
  // A request refused at submission completes on the loop thread without a
  // worker; once it has, the FIFO opens have reached the workers' queue ahead
  // of anything queued from now on.
  assert.equal(thrown(() => FsReq.copyFileSync(file, `${file}2`, 8)), code('EINVAL'));
  const expected = [];
  const writes = [];
  for (let i = 0; i < 32; i++) {
    const buffer = new ArrayBuffer(64 * 1024);
    new Uint8Array(buffer).fill(i);
    expected.push(Buffer.alloc(buffer.byteLength, i));
    writes.push(f.write(new Uint8Array(buffer), i * 64 * 1024));
    // The caller's ArrayBuffer is detached and its new owner dropped at once.
    structuredClone(buffer, { transfer: [buffer] });
    assert.equal(buffer.byteLength, 0);
  }
  // Overwriting the memory after the call does not change what is written either.
  const reused = Buffer.alloc(1000, 'a');
  writes.push(f.write(reused, 32 * 64 * 1024));
  reused.fill('b');
  for (let round = 0; round < 3; round++) {
    gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
  // Let the workers go: each FIFO open completes once a writer opens it.
  const writers = fifos.map((fifo) => fs.openSync(fifo, 'w'));
  const readers = await Promise.all(blocked);
  assert.deepEqual(await Promise.all(writes), [...Array(32).fill(64 * 1024), 1000]);
  assert.deepEqual(fs.readFileSync(file), Buffer.concat([...expected, Buffer.alloc(1000, 'a')]));
  writers.forEach((fd) => fs.closeSync(fd));
  await Promise.all([f, ...readers].map((g) => g.close()));
});

fsTest('a detached buffer is an empty one', async () => {
  const f = await FsReq.open(path.join(freshDir('detached'), 'f'), rw, 0o600);
  const buffer = new ArrayBuffer(16);
  structuredClone(buffer, { transfer: [buffer] });
  assert.equal(await f.write(buffer, 0), 0);
  assert.equal(f.writeSync(buffer, 0), 0);
  await f.close();
});

fsTest('writing to /dev/full rejects with ENOSPC; reading a directory rejects with EISDIR', async () => {
  const full = await FsReq.open('/dev/full', flags.O_WRONLY, 0);
  assert.equal(await rejection(full.write(Buffer.from('x'), -1)), code('ENOSPC'));
  assert.equal(thrown(() => full.writeSync(Buffer.from('x'), -1)), code('ENOSPC'));
  await full.close();
  const dir = await FsReq.open(freshDir('dirread'), flags.O_RDONLY, 0);
  assert.equal(await rejection(dir.read(0, 10)), code('EISDIR'));
  await dir.close();
  const ro = await FsReq.open('/dev/null', flags.O_RDONLY, 0);
  assert.equal(await rejection(ro.write(Buffer.from('x'), -1)), code('EBADF'));
  await ro.close();
});

fsTest('a read buffer stays valid after its file object is closed and collected', async () => {
  const file = path.join(freshDir('keep'), 'f');
  fs.writeFileSync(file, 'kept bytes');
  let buffer;
  {
    const f = await FsReq.open(file, flags.O_RDONLY, 0);
    buffer = await f.read(0, 64);
    await f.close();
  }
  gc();
  assert.equal(Buffer.from(buffer).toString(), 'kept bytes');
});

fsTest('opening and closing many files leaves the descriptor count as it was', async () => {
  const before = openDescriptors('/dev/null');
  for (let round = 0; round < 5; round++) {
    const files = await Promise.all(Array.from({ length: 100 }, () => FsReq.open('/dev/null', flags.O_RDONLY, 0)));
    await Promise.all(files.map((f) => f.close()));
  }
  assert.equal(openDescriptors('/dev/null'), before);
});
