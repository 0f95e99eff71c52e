// FsReq against Node's own fs on the same files: stat records, directory
// scans, error codes, and the promise and blocking forms giving one answer.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

import {
  FsReq, code, flags, freshDir, fsTest, gc, nodeErrno, openDescriptors, rejection, thrown,
} from './fs_support.mjs';

const numberFields = ['dev', 'mode', 'nlink', 'uid', 'gid', 'rdev', 'ino', 'size', 'blksize', 'blocks'];
const timeFields = ['atime', 'mtime', 'ctime', 'birthtime'];

// Our record against Node's bigint stat of the same path at nearly the same moment.
function assertSameStat(ours, theirs, label) {
  for (const field of numberFields) {
    assert.equal(ours[field], Number(theirs[field]), `${label}: ${field}`);
  }
  for (const field of timeFields) {
    assert.equal(ours[field], Number(theirs[`${field}Ns`] / 1000000n), `${label}: ${field}`);
  }
  assert.equal(ours.flags, 0, `${label}: flags`);
  assert.equal(ours.gen, 0, `${label}: gen`);
  assert.equal(ours.isFile(), theirs.isFile(), `${label}: isFile`);
  assert.equal(ours.isDirectory(), theirs.isDirectory(), `${label}: isDirectory`);
}

async function withSocket(file, body) {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(file, resolve));
  try {
    return await body();
  } finally {
    await new Promise((resolve) => server.close(resolve));
  }
}

fsTest('stat matches Node for files, directories, symlinks, FIFOs, sockets and devices', async () => {
  const dir = freshDir('stat');
  const file = path.join(dir, 'file');
  fs.writeFileSync(file, 'x'.repeat(12345));
  fs.symlinkSync(file, path.join(dir, 'link'));
  fs.symlinkSync(dir, path.join(dir, 'dirlink'));
  execFileSync('mkfifo', [path.join(dir, 'fifo')]);
  const cases = [
    { label: 'regular file', path: file, isFile: true, isDirectory: false },
    { label: 'empty file', path: (fs.writeFileSync(path.join(dir, 'empty'), ''), path.join(dir, 'empty')), isFile: true, isDirectory: false },
    { label: 'directory', path: dir, isFile: false, isDirectory: true },
    { label: 'symlink to a file (followed)', path: path.join(dir, 'link'), isFile: true, isDirectory: false },
    { label: 'symlink to a directory (followed)', path: path.join(dir, 'dirlink'), isFile: false, isDirectory: true },
    { label: 'FIFO', path: path.join(dir, 'fifo'), isFile: false, isDirectory: false },
    { label: '/dev/null', path: '/dev/null', isFile: false, isDirectory: false },
    { label: 'root', path: '/', isFile: false, isDirectory: true },
  ];
  const block = fs.readdirSync('/dev').map((n) => `/dev/${n}`).find((p) => {
    try { return fs.statSync(p).isBlockDevice(); } catch { return false; }
  });
  if (block) {
    cases.push({ label: `block device ${block}`, path: block, isFile: false, isDirectory: false });
  }
  for (const c of cases) {
    const ours = await FsReq.stat(c.path);
    assertSameStat(ours, fs.statSync(c.path, { bigint: true }), c.label);
    assert.equal(ours.isFile(), c.isFile, c.label);
    assert.equal(ours.isDirectory(), c.isDirectory, c.label);
    assertSameStat(FsReq.statSync(c.path), fs.statSync(c.path, { bigint: true }), `${c.label} (Sync)`);
  }
  const socket = path.join(dir, 'sock');
  await withSocket(socket, async () => {
    const ours = await FsReq.stat(socket);
    assertSameStat(ours, fs.statSync(socket, { bigint: true }), 'socket');
    assert.equal(ours.isFile(), false);
    assert.equal(ours.isDirectory(), false);
  });
});

fsTest('a stat record: accessors on the prototype, read-only, bound to their records', async () => {
  const record = await FsReq.stat('/');
  const other = await FsReq.stat('/');
  assert.notEqual(record, other);
  assert.deepEqual(Object.keys(record), []);
  const enumerated = [];
  for (const key in record) {
    enumerated.push(key);
  }
  assert.deepEqual(enumerated, ['isDirectory', 'isFile']);
  const proto = Object.getPrototypeOf(record);
  assert.deepEqual(Object.getOwnPropertyNames(proto).filter((n) => n !== 'constructor'),
    [...numberFields, 'flags', 'gen', ...timeFields, 'isDirectory', 'isFile']);
  const size = record.size;
  // Module code is strict: writing or deleting an accessor throws.
  assert.throws(() => { record.size = 99; }, TypeError);
  assert.equal(record.size, size);
  assert.throws(() => delete proto.size, TypeError);
  assert.equal(record.size, size);
  const getter = Object.getOwnPropertyDescriptor(proto, 'size').get;
  assert.throws(() => getter.call({}), { message: "Invalid 'this' object used in toMethod" });
  const file = await FsReq.open('/', flags.O_RDONLY, 0);
  assert.throws(() => proto.isFile.call(file), { message: "Invalid 'this' object used in toMethod" });
  assert.equal(await file.close(), 0);
  assert.throws(() => new record.constructor(),
    { message: 'The ::create static method has not been implemented for this class.' });
  assert.throws(() => new record.isFile(), { message: 'Cannot invoke this function as constructor.' });
});

fsTest('stat of a file being written gives the size of its own moment', async () => {
  const file = path.join(freshDir('moment'), 'f');
  fs.writeFileSync(file, 'abc');
  const before = await FsReq.stat(file);
  fs.appendFileSync(file, 'defg');
  const after = await FsReq.stat(file);
  assert.equal(before.size, 3);
  assert.equal(after.size, 7);
});

fsTest('scanDir gives readdirSync’s names in byte order, without . and ..', async () => {
  const dir = freshDir('scan');
  assert.deepEqual(await FsReq.scanDir(dir, 0), []);
  const names = ['b', 'a', 'B', 'ä', 'z z', '.hidden', '10', '9', '日本', 'x'.repeat(255)];
  for (const name of names) {
    fs.writeFileSync(path.join(dir, name), '');
  }
  fs.mkdirSync(path.join(dir, 'sub'));
  fs.symlinkSync('/nonexistent', path.join(dir, 'dangling'));
  const expected = fs.readdirSync(dir).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  assert.deepEqual(await FsReq.scanDir(dir, 0), expected);
  assert.deepEqual(FsReq.scanDirSync(dir, 12345), expected);
  const two = freshDir('scan2');
  fs.writeFileSync(path.join(two, 'b'), '');
  fs.writeFileSync(path.join(two, 'a'), '');
  assert.deepEqual(await FsReq.scanDir(two, 0), ['a', 'b']);
});

// Each case makes its files in a fresh directory d and names the call.
const failureCases = [
  {
    name: 'ENOENT', make: () => {}, ours: (d) => FsReq.stat(`${d}/missing`),
    sync: (d) => FsReq.statSync(`${d}/missing`), node: (d) => fs.statSync(`${d}/missing`),
  },
  {
    name: 'ENOENT (open)', make: () => {}, ours: (d) => FsReq.open(`${d}/missing`, flags.O_RDONLY, 0),
    sync: (d) => FsReq.openSync(`${d}/missing`, flags.O_RDONLY, 0), node: (d) => fs.openSync(`${d}/missing`, 'r'),
  },
  {
    name: 'EEXIST', make: (d) => fs.mkdirSync(`${d}/x`), ours: (d) => FsReq.mkdir(`${d}/x`, 0o755),
    sync: (d) => FsReq.mkdirSync(`${d}/x`, 0o755), node: (d) => fs.mkdirSync(`${d}/x`),
  },
  {
    name: 'EEXIST (open exclusive)', make: (d) => fs.writeFileSync(`${d}/f`, ''),
    ours: (d) => FsReq.open(`${d}/f`, flags.O_CREAT | flags.O_EXCL | flags.O_WRONLY, 0o644),
    sync: (d) => FsReq.openSync(`${d}/f`, flags.O_CREAT | flags.O_EXCL | flags.O_WRONLY, 0o644),
    node: (d) => fs.openSync(`${d}/f`, 'wx'),
  },
  {
    name: 'ENOTDIR', make: (d) => fs.writeFileSync(`${d}/f`, ''), ours: (d) => FsReq.scanDir(`${d}/f`, 0),
    sync: (d) => FsReq.scanDirSync(`${d}/f`, 0), node: (d) => fs.readdirSync(`${d}/f`),
  },
  {
    name: 'ENOTDIR (path through a file)', make: (d) => fs.writeFileSync(`${d}/f`, ''),
    ours: (d) => FsReq.stat(`${d}/f/x`), sync: (d) => FsReq.statSync(`${d}/f/x`), node: (d) => fs.statSync(`${d}/f/x`),
  },
  {
    name: 'ENOTEMPTY', make: (d) => { fs.mkdirSync(`${d}/x`); fs.writeFileSync(`${d}/x/f`, ''); },
    ours: (d) => FsReq.rmdir(`${d}/x`), sync: (d) => FsReq.rmdirSync(`${d}/x`), node: (d) => fs.rmdirSync(`${d}/x`),
  },
  {
    name: 'EISDIR', make: (d) => fs.mkdirSync(`${d}/x`), ours: (d) => FsReq.open(`${d}/x`, flags.O_WRONLY, 0),
    sync: (d) => FsReq.openSync(`${d}/x`, flags.O_WRONLY, 0), node: (d) => fs.openSync(`${d}/x`, 'r+'),
  },
  {
    name: 'ENAMETOOLONG', make: () => {}, ours: (d) => FsReq.stat(`${d}/${'n'.repeat(256)}`),
    sync: (d) => FsReq.statSync(`${d}/${'n'.repeat(256)}`), node: (d) => fs.statSync(`${d}/${'n'.repeat(256)}`),
  },
  {
    name: 'ENAMETOOLONG (whole path)', make: () => {}, ours: (d) => FsReq.unlink(`${d}/${'a/'.repeat(3000)}`),
    sync: (d) => FsReq.unlinkSync(`${d}/${'a/'.repeat(3000)}`), node: (d) => fs.unlinkSync(`${d}/${'a/'.repeat(3000)}`),
  },
  {
    name: 'ELOOP', make: (d) => { fs.symlinkSync(`${d}/l2`, `${d}/l1`); fs.symlinkSync(`${d}/l1`, `${d}/l2`); },
    ours: (d) => FsReq.stat(`${d}/l1`), sync: (d) => FsReq.statSync(`${d}/l1`), node: (d) => fs.statSync(`${d}/l1`),
  },
  {
    name: 'ENOENT (rename)', make: () => {}, ours: (d) => FsReq.rename(`${d}/a`, `${d}/b`),
    sync: (d) => FsReq.renameSync(`${d}/a`, `${d}/b`), node: (d) => fs.renameSync(`${d}/a`, `${d}/b`),
  },
  {
    name: 'EEXIST (copyFile exclusive)', make: (d) => { fs.writeFileSync(`${d}/a`, '1'); fs.writeFileSync(`${d}/b`, '2'); },
    ours: (d) => FsReq.copyFile(`${d}/a`, `${d}/b`, flags.O_COPYFILE_EXCL),
    sync: (d) => FsReq.copyFileSync(`${d}/a`, `${d}/b`, flags.O_COPYFILE_EXCL),
    node: (d) => fs.copyFileSync(`${d}/a`, `${d}/b`, fs.constants.COPYFILE_EXCL),
  },
  {
    name: 'EISDIR (unlink of a directory)', make: (d) => fs.mkdirSync(`${d}/x`), ours: (d) => FsReq.unlink(`${d}/x`),
    sync: (d) => FsReq.unlinkSync(`${d}/x`), node: (d) => fs.unlinkSync(`${d}/x`),
  },
  {
    name: 'ENOTDIR (rmdir of a file)', make: (d) => fs.writeFileSync(`${d}/f`, ''), ours: (d) => FsReq.rmdir(`${d}/f`),
    sync: (d) => FsReq.rmdirSync(`${d}/f`), node: (d) => fs.rmdirSync(`${d}/f`),
  },
];

fsTest('failures reject with the code Node reports as errno; the twins throw the same number', async () => {
  for (const c of failureCases) {
    const dir = freshDir('fail');
    c.make(dir);
    const expected = nodeErrno(() => c.node(dir));
    assert.ok(Number.isInteger(expected) && expected < 0, `${c.name}: Node failed with ${expected}`);
    assert.equal(await rejection(c.ours(dir)), expected, c.name);
    assert.equal(thrown(() => c.sync(dir)), expected, `${c.name} (Sync)`);
    assert.equal(expected, code(c.name.split(' ')[0]), c.name);
  }
});

fsTest('successful calls resolve with 0 and do what Node sees', async () => {
  const dir = freshDir('ok');
  assert.equal(await FsReq.mkdir(`${dir}/a`, 0o750), 0);
  assert.equal(fs.statSync(`${dir}/a`).mode & 0o777, 0o750 & ~process.umask());
  assert.equal(FsReq.mkdirSync(`${dir}/b`, '493'), 0); // "493" is 0o755
  assert.equal(fs.statSync(`${dir}/b`).mode & 0o777, 0o755 & ~process.umask());
  fs.writeFileSync(`${dir}/a/f`, 'payload');
  assert.equal(await FsReq.copyFile(`${dir}/a/f`, `${dir}/b/f`, 0), 0);
  assert.equal(fs.readFileSync(`${dir}/b/f`, 'utf8'), 'payload');
  fs.writeFileSync(`${dir}/b/f`, 'old');
  assert.equal(FsReq.copyFileSync(`${dir}/a/f`, `${dir}/b/f`, 0), 0);
  assert.equal(fs.readFileSync(`${dir}/b/f`, 'utf8'), 'payload');
  assert.equal(await FsReq.rename(`${dir}/b/f`, `${dir}/b/g`), 0);
  assert.deepEqual(fs.readdirSync(`${dir}/b`), ['g']);
  assert.equal(FsReq.renameSync(`${dir}/b/g`, `${dir}/a/g`), 0);
  assert.equal(await FsReq.unlink(`${dir}/a/f`), 0);
  assert.equal(FsReq.unlinkSync(`${dir}/a/g`, 1, 2), 0); // extra arguments are ignored
  assert.equal(await FsReq.rmdir(`${dir}/a`), 0);
  assert.equal(FsReq.rmdirSync(`${dir}/b`), 0);
  assert.deepEqual(fs.readdirSync(dir), []);
});

fsTest('copyFile flags outside 0–7 are refused with EINVAL at once, and nothing is copied', async () => {
  const dir = freshDir('copyflags');
  fs.writeFileSync(`${dir}/a`, 'a');
  for (const bad of [8, -1, 16, 0x7fffffff]) {
    assert.equal(await rejection(FsReq.copyFile(`${dir}/a`, `${dir}/b`, bad)), code('EINVAL'), `${bad}`);
    assert.equal(thrown(() => FsReq.copyFileSync(`${dir}/a`, `${dir}/b`, bad)), code('EINVAL'), `${bad}`);
  }
  assert.deepEqual(fs.readdirSync(dir), ['a']);
});

fsTest('the empty path (undefined, null, "") is ENOENT', async () => {
  for (const empty of [undefined, null, '']) {
    assert.equal(await rejection(FsReq.stat(empty)), code('ENOENT'));
    assert.equal(thrown(() => FsReq.unlinkSync(empty)), code('ENOENT'));
  }
});

fsTest('calls issued together all settle, in whatever order', async () => {
  const dir = freshDir('together');
  fs.writeFileSync(`${dir}/f`, 'abc');
  const [one, two] = await Promise.all([
    FsReq.open(`${dir}/f`, flags.O_RDONLY, 0), FsReq.open(`${dir}/f`, flags.O_RDONLY, 0)]);
  assert.notEqual(one, two);
  assert.deepEqual([await one.close(), await two.close()], [0, 0]);
});

fsTest('10,000 stats in flight settle with the right answers and leave no descriptor open', async () => {
  const dir = freshDir('many');
  for (let i = 0; i < 100; i++) {
    fs.writeFileSync(`${dir}/${i}`, 'x'.repeat(i));
  }
  const before = openDescriptors(dir);
  const results = await Promise.allSettled(Array.from({ length: 10000 }, (_, i) =>
    FsReq.stat(i % 101 === 100 ? `${dir}/missing` : `${dir}/${i % 101}`)));
  results.forEach((r, i) => {
    if (i % 101 === 100) {
      assert.deepEqual(r, { status: 'rejected', reason: code('ENOENT') }, `${i}`);
    } else {
      assert.equal(r.status, 'fulfilled', `${i}`);
      assert.equal(r.value.size, i % 101, `${i}`);
    }
  });
  const files = await Promise.all(Array.from({ length: 200 }, () => FsReq.open(`${dir}/5`, flags.O_RDONLY, 0)));
  assert.equal(openDescriptors(dir), before + 200);
  assert.deepEqual(new Set(await Promise.all(files.map((f) => f.close()))), new Set([0]));
  assert.equal(openDescriptors(dir), before);
});

fsTest('100,000 stats in flight, twice, settle right, leave no descriptor open and no growing memory', async () => {
  const dir = freshDir('hundred-thousand');
  for (let i = 0; i < 10; i++) {
    fs.writeFileSync(`${dir}/${i}`, 'x'.repeat(i));
  }
  // Each path's expected answer: a size, a directory, or a code.
  const cases = [
    ...Array.from({ length: 10 }, (_, i) => ({ path: `${dir}/${i}`, size: i })),
    { path: dir, directory: true },
    { path: `${dir}/missing`, reason: code('ENOENT') },
    { path: `${dir}/gone/deeper`, reason: code('ENOENT') },
    { path: `${dir}/3/under-a-file`, reason: code('ENOTDIR') },
  ];
  const count = 100000;
  const round = async () => {
    const results = await Promise.allSettled(Array.from({ length: count }, (_, i) => FsReq.stat(cases[i % cases.length].path)));
    let wrong = 0;
    let firstWrong;
    results.forEach((r, i) => {
      const want = cases[i % cases.length];
      const right = want.reason === undefined
        ? r.status === 'fulfilled' && (want.directory ? r.value.isDirectory() : r.value.isFile() && r.value.size === want.size)
        : r.status === 'rejected' && r.reason === want.reason;
      if (!right) {
        wrong++;
        firstWrong ??= `${i}: ${want.path}: ${r.status} ${r.reason ?? r.value?.size}`;
      }
    });
    assert.equal(wrong, 0, firstWrong);
  };
  // Finalizers of collected stat records run after the collection, so collect twice.
  const rssAfterGc = async () => {
    gc();
    await new Promise((resolve) => setImmediate(resolve));
    gc();
    return process.memoryUsage().rss;
  };
  const before = openDescriptors(dir);
  await round();
  const first = await rssAfterGc();
  await round();
  const second = await rssAfterGc();
  assert.equal(openDescriptors(dir), before);
  // Generous: the allocator keeps freed pages, and AddressSanitizer holds freed memory
  // back in its quarantine (256 MiB by default) before reusing it.
  const MiB = 1024 * 1024;
  const slack = 64 * MiB + (process.env.ASAN_OPTIONS === undefined ? 0 : 512 * MiB);
  assert.ok(second < first * 1.5 + slack, `rss ${first / MiB | 0} MiB after one round, ${second / MiB | 0} MiB after two`);
});
