// Bad input at every JavaScript entry point: the published error or code,
// never a crash or a hang.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { FsReq, code, flags, freshDir, fsTest, rejection, thrown } from './fs_support.mjs';

const moreArguments = { message: 'Native function call expected more arguments.' };
const notConstructor = { message: 'Cannot invoke this function as constructor.' };

// Each FsReq function with a full, harmless argument list (on a missing path).
const missing = '/nonexistent-ostra-dir/x';
const fullArguments = {
  open: [missing, 0, 0], scanDir: [missing, 0], unlink: [missing], mkdir: [missing, 0o755],
  rename: [missing, `${missing}2`], stat: [missing], rmdir: [missing], copyFile: [missing, `${missing}2`, 0],
};

fsTest('too few arguments throw at once; extra ones are ignored', async () => {
  for (const [name, args] of Object.entries(fullArguments)) {
    for (const fn of [name, `${name}Sync`]) {
      for (let count = 0; count < args.length; count++) {
        assert.throws(() => FsReq[fn](...args.slice(0, count)), moreArguments, `${fn} with ${count}`);
      }
    }
    assert.equal(await rejection(FsReq[name](...args, 'extra', 7, {})), code('ENOENT'), name);
    assert.equal(thrown(() => FsReq[`${name}Sync`](...args, 'extra')), code('ENOENT'), name);
  }
});

fsTest('arguments are converted in order before a missing one is noticed', async () => {
  const seen = [];
  const path = { toString() { seen.push('path'); return missing; } };
  assert.throws(() => FsReq.open(path), moreArguments);
  assert.deepEqual(seen, ['path']);
});

fsTest('FsReq functions ignore this and refuse new', async () => {
  for (const name of Object.keys(FsReq)) {
    assert.throws(() => new FsReq[name](missing, 0, 0), notConstructor, name);
  }
  assert.equal(await rejection(FsReq.stat.call(42, missing)), code('ENOENT'));
  assert.equal(await rejection(Reflect.apply(FsReq.stat, undefined, [missing])), code('ENOENT'));
});

fsTest('paths holding a NUL are refused with EINVAL and nothing is touched', async () => {
  const dir = freshDir('nul');
  fs.writeFileSync(`${dir}/a`, 'keep me');
  fs.mkdirSync(`${dir}/d`);
  const nul = `${dir}/a\0b`;
  const cases = [
    ['unlink', [nul]], ['rmdir', [`${dir}/d\0x`]], ['stat', [nul]], ['open', [nul, flags.O_RDONLY, 0]],
    ['open', [`${dir}/new\0`, flags.O_CREAT | flags.O_WRONLY, 0o644]], ['mkdir', [`${dir}/m\0n`, 0o755]],
    ['scanDir', [`${dir}/d\0`, 0]], ['rename', [nul, `${dir}/c`]], ['rename', [`${dir}/a`, `${dir}/c\0d`]],
    ['copyFile', [nul, `${dir}/c`, 0]], ['copyFile', [`${dir}/a`, `${dir}/c\0d`, 0]],
  ];
  for (const [name, args] of cases) {
    assert.equal(await rejection(FsReq[name](...args)), code('EINVAL'), `${name} ${JSON.stringify(args)}`);
    assert.equal(thrown(() => FsReq[`${name}Sync`](...args)), code('EINVAL'), `${name}Sync`);
  }
  assert.deepEqual(fs.readdirSync(dir).sort(), ['a', 'd']);
  assert.equal(fs.readFileSync(`${dir}/a`, 'utf8'), 'keep me');
  assert.deepEqual(fs.readdirSync(`${dir}/d`), []);
});

fsTest('odd but valid texts and numbers are converted, not refused', async () => {
  const dir = freshDir('odd');
  // Non-string paths become their text; numbers are truncated; strings of digits are numbers.
  const cwdFile = path.join(dir, '123');
  fs.writeFileSync(cwdFile, 'x');
  assert.equal((await FsReq.stat({ toString: () => cwdFile })).size, 1);
  assert.equal(FsReq.mkdirSync(`${dir}/m`, '448'), 0); // 0o700
  assert.equal(fs.statSync(`${dir}/m`).mode & 0o777, 0o700 & ~process.umask());
  assert.equal(FsReq.mkdirSync(`${dir}/n`, 448.9), 0);
  assert.equal(fs.statSync(`${dir}/n`).mode & 0o777, 0o700 & ~process.umask());
  const f = FsReq.openSync(`${dir}/123`, '2', 0); // "2" is O_RDWR
  assert.equal(f.writeSync(Buffer.from('yz'), '1'), 2);
  assert.equal(fs.readFileSync(cwdFile, 'utf8'), 'xyz');
  assert.deepEqual(Buffer.from(f.readSync(NaN, 100)).toString(), 'xyz'); // NaN is position 0
  f.closeSync();
  // Unicode paths round-trip through UTF-8.
  const unicode = `${dir}/päth-日本-🙂`;
  assert.equal(await FsReq.mkdir(unicode, 0o755), 0);
  assert.deepEqual(await FsReq.scanDir(dir, 0), fs.readdirSync(dir).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b))));
  // A lone surrogate cannot be spelled in UTF-8: it becomes U+FFFD, so a different name.
  assert.equal(await rejection(FsReq.stat(`${dir}/\uD800`)), code('ENOENT'));
});

fsTest('very long paths give ENAMETOOLONG, never a crash', async () => {
  for (const length of [4096, 5000, 1 << 20]) {
    const long = `/tmp/${'x'.repeat(length)}`;
    assert.equal(await rejection(FsReq.stat(long)), code('ENAMETOOLONG'), `${length}`);
    assert.equal(thrown(() => FsReq.openSync(long, flags.O_CREAT | flags.O_WRONLY, 0o644)), code('ENAMETOOLONG'));
    assert.equal(await rejection(FsReq.copyFile(long, long, 0)), code('ENAMETOOLONG'));
  }
});

fsTest('file methods: a wrong this, too few arguments and new are refused', async () => {
  const f = await FsReq.open('/dev/null', flags.O_RDWR, 0);
  const stat = await FsReq.stat('/');
  const proto = Object.getPrototypeOf(f);
  const calls = { close: [], read: [0, 1], write: [Buffer.from('x'), 0] };
  for (const [name, args] of Object.entries(calls)) {
    for (const self of [{}, null, undefined, stat, 7, Object.create(proto)]) {
      assert.throws(() => proto[name].apply(self, args), { message: "Invalid 'this' object used in toMethod" }, name);
      assert.throws(() => proto[`${name}Sync`].apply(self, args),
        { message: "Invalid 'this' object used in toSyncMethod" }, `${name}Sync`);
    }
    for (let count = 0; count < args.length; count++) {
      assert.throws(() => f[name](...args.slice(0, count)), moreArguments, `${name} with ${count}`);
      assert.throws(() => f[`${name}Sync`](...args.slice(0, count)), moreArguments, `${name}Sync with ${count}`);
    }
    assert.throws(() => new f[name](...args), notConstructor, name);
  }
  assert.throws(() => new f.constructor(3),
    { message: 'The ::create static method has not been implemented for this class.' });
  assert.equal(await f.close(), 0);
});

fsTest('negative and huge positions and lengths give the kernel’s or the published answer', async () => {
  const file = path.join(freshDir('pos'), 'f');
  fs.writeFileSync(file, 'abcdef');
  const f = await FsReq.open(file, flags.O_RDWR, 0);
  // Any negative position is the current one.
  for (const position of [-1, -2, -(2 ** 62), -Infinity]) {
    assert.equal(Buffer.from(await f.read(position, 1)).length <= 1, true);
  }
  // Beyond the end: nothing to read; a write there would need an enormous file.
  assert.equal((await f.read(2 ** 50, 10)).byteLength, 0);
  assert.equal(await rejection(f.read(Infinity, 10)), code('EINVAL'));
  // Past the largest file size the kernel says EFBIG (as Node reports it), and
  // where offset and count overflow it says EINVAL.
  const nodeFd = fs.openSync(file, 'r+');
  const nodeErrno = (() => { try { fs.writeSync(nodeFd, Buffer.from('x'), 0, 1, 2 ** 53 - 1); } catch (e) { return e.errno; } })();
  fs.closeSync(nodeFd);
  assert.equal(nodeErrno, code('EFBIG'));
  for (const [position, expected] of [[2 ** 53 - 1, code('EFBIG')], [2 ** 62, code('EFBIG')],
    [Number.MAX_VALUE, code('EINVAL')], [Infinity, code('EINVAL')]]) {
    assert.equal(await rejection(f.write(Buffer.from('x'), position)), expected, `${position}`);
    assert.equal(thrown(() => f.writeSync(Buffer.from('x'), position)), expected, `${position}`);
  }
  assert.equal(fs.readFileSync(file, 'utf8'), 'abcdef');
  assert.equal(await f.close(), 0);
});

// ThreadSanitizer's write interceptor marks every byte written as read, which
// costs it more than 12 GiB of shadow memory for this one write.
const underThreadSanitizer = (process.env.LD_PRELOAD ?? '').includes('tsan');

fsTest('a write of more than 4 GiB is capped, not wrapped around to a small count',
  { skip: underThreadSanitizer && 'too large for ThreadSanitizer\'s shadow memory' }, async () => {
  // A sparse zero-filled buffer, written where nothing reads it.
  let huge;
  try {
    huge = new ArrayBuffer(2 ** 32 + 16);
  } catch {
    return; // no room for the buffer here
  }
  const f = await FsReq.open('/dev/null', flags.O_WRONLY, 0);
  const written = f.writeSync(huge, -1);
  assert.ok(written > 2 ** 30, `${written}`);
  assert.equal(await f.close(), 0);
});
