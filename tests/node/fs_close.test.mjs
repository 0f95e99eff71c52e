// Closing a file object: the close waits for the reads and writes issued before it,
// and every call issued after it answers EBADF without touching a descriptor.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { childErrors } from './child_support.mjs';
import { closeMidFlight } from './fs_close_child.mjs';
import { FsReq, code, flags, freshDir, fsTest, outputLines, rejection, thrown } from './fs_support.mjs';

const rw = flags.O_RDWR | flags.O_CREAT;
const child = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fs_close_child.mjs');
const clean = { strayReads: 0, lostWrites: 0, changedFiles: 0, failedCloses: 0, lateNotEbadf: 0 };

// Work queued ahead keeps the loop thread busy, so that what is queued next waits for
// it in one batch, which the loop thread runs newest first.
const keepLoopBusy = (dir) => Promise.all(Array.from({ length: 2000 }, () => FsReq.stat(dir)));

fsTest('a write, then a close, in one turn: every write lands and every close answers 0', async () => {
  const dir = freshDir('write-close');
  const files = await Promise.all(Array.from({ length: 200 },
    (_, i) => FsReq.open(path.join(dir, `f${i}`), rw | flags.O_TRUNC, 0o600)));
  const bytes = files.map(() => crypto.randomBytes(1000));
  const answers = files.map((f, i) => [f.write(bytes[i], 0), f.close()]);
  for (const [i, [written, closed]] of answers.entries()) {
    assert.equal(await written, 1000, `write ${i}`);
    assert.equal(await closed, 0, `close ${i}`);
  }
  files.forEach((_, i) => assert.deepEqual(fs.readFileSync(path.join(dir, `f${i}`)), bytes[i]));
});

fsTest('a read, then a close, in one turn: every read answers with the file’s bytes', async () => {
  const dir = freshDir('read-close');
  const contents = Array.from({ length: 200 }, () => crypto.randomBytes(700));
  contents.forEach((content, i) => fs.writeFileSync(path.join(dir, `f${i}`), content));
  const files = await Promise.all(contents.map((_, i) => FsReq.open(path.join(dir, `f${i}`), flags.O_RDONLY, 0)));
  const answers = files.map((f) => [f.read(0, 1000), f.close()]);
  for (const [i, [read, closed]] of answers.entries()) {
    assert.deepEqual(Buffer.from(await read), contents[i], `read ${i}`);
    assert.equal(await closed, 0, `close ${i}`);
  }
});

fsTest('closeSync waits for the requests issued before it', async () => {
  const file = path.join(freshDir('close-sync'), 'f');
  const f = await FsReq.open(file, rw | flags.O_TRUNC, 0o600);
  const data = crypto.randomBytes(256 * 1024);
  const busy = keepLoopBusy(path.dirname(file));
  const writes = Array.from({ length: 16 }, (_, i) => f.write(data.subarray(i * 16384, (i + 1) * 16384), i * 16384));
  assert.equal(f.closeSync(), 0);
  assert.deepEqual(await Promise.all(writes), Array(16).fill(16384));
  assert.deepEqual(fs.readFileSync(file), data);
  await busy;
});

fsTest('after close has been called, every call answers EBADF at once, the blocking ones too', async () => {
  const dir = freshDir('after-close');
  fs.writeFileSync(`${dir}/a`, 'first file');
  const ebadf = code('EBADF');
  for (const closeWith of ['close', 'closeSync']) {
    const f = await FsReq.open(`${dir}/a`, flags.O_RDWR, 0);
    const busy = keepLoopBusy(dir);
    const closed = f[closeWith]();
    // Issued before the close has run on the loop thread, in the same turn.
    assert.equal(thrown(() => f.readSync(0, 100)), ebadf, closeWith);
    assert.equal(thrown(() => f.writeSync(Buffer.from('oops'), 0)), ebadf, closeWith);
    assert.equal(f.closeSync(), ebadf, closeWith);
    assert.equal(await rejection(f.read(0, 100)), ebadf, closeWith);
    assert.equal(await rejection(f.write(Buffer.from('oops'), 0)), ebadf, closeWith);
    assert.equal(await f.close(), ebadf, closeWith);
    assert.equal(await closed, 0, closeWith);
    await busy;
    // The read length is still tested first.
    assert.equal(await rejection(f.read(0, 2 ** 32)), 'Invalid buffer length.', closeWith);
  }
  assert.equal(fs.readFileSync(`${dir}/a`, 'utf8'), 'first file');
});

fsTest('reads and writes closed mid-flight while other files open reach no other file', async () => {
  assert.deepEqual(await closeMidFlight(40), clean);
});

fsTest('the same with 32 libuv worker threads, in a child process', () => {
  const result = spawnSync(process.execPath, [child, '150'], {
    encoding: 'utf8', env: { ...process.env, UV_THREADPOOL_SIZE: '32' }, timeout: 240_000,
  });
  assert.equal(result.status, 0, childErrors(result));
  assert.deepEqual(JSON.parse(outputLines(result.stdout).at(-1)), clean);
});
