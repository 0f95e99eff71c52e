// The published module object: its keys, errorCodes and flags, against this
// platform's libuv as Node reports it, and what a second Init does.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import util from 'node:util';

import { FsReq, Ostra, errorCodes, flags, fsTest, host, published, rejection } from './fs_support.mjs';

const fsReqNames = ['open', 'scanDir', 'unlink', 'mkdir', 'rename', 'stat', 'rmdir', 'copyFile'];

test('Init publishes Ostra with FsReq, errorCodes and flags in that order', () => {
  assert.deepEqual(Object.keys(published), ['Ostra', 'TextEncoding']);
  assert.deepEqual(Object.keys(Ostra), ['FsReq', 'errorCodes', 'flags']);
  assert.deepEqual(Object.keys(FsReq), [...fsReqNames, ...fsReqNames.map((n) => `${n}Sync`)]);
  for (const name of Object.keys(FsReq)) {
    assert.equal(typeof FsReq[name], 'function', name);
  }
});

test('errorCodes: 79 rows of libuv codes with uv_strerror texts, as Node knows them', () => {
  assert.ok(Array.isArray(errorCodes));
  assert.equal(errorCodes.length, 79);
  const known = util.getSystemErrorMap();
  let compared = 0;
  for (const row of errorCodes) {
    assert.deepEqual(Object.keys(row), ['value', 'description']);
    assert.ok(Number.isInteger(row.value) && row.value < 0, `${row.value}`);
    if (known.has(row.value)) {
      assert.equal(row.description, known.get(row.value)[1], `${row.value}`);
      compared++;
    }
  }
  // Node's libuv knows all but the one code libuv added after 1.44 and
  // EFTYPE (which Linux lacks, so libuv gives it its own value).
  assert.ok(compared >= 77, `${compared}`);
  assert.equal(new Set(errorCodes.map((row) => row.value)).size, 79);
  assert.deepEqual(errorCodes[0], { value: -7, description: 'argument list too long' });
  assert.deepEqual(errorCodes[47], { value: -2, description: 'no such file or directory' });
  assert.equal(errorCodes[4].description, errorCodes[6].description);
  assert.equal(errorCodes[78].description, 'inappropriate file type or format');
});

test('flags: the 24 names in order with this platform’s values', () => {
  const names = ['O_APPEND', 'O_CREAT', 'O_EXCL', 'O_RANDOM', 'O_RDONLY', 'O_RDWR', 'O_SEQUENTIAL',
    'O_SHORT_LIVED', 'O_TEMPORARY', 'O_TRUNC', 'O_WRONLY', 'O_DIRECT', 'O_DIRECTORY', 'O_DSYNC',
    'O_EXLOCK', 'O_NOATIME', 'O_NOCTTY', 'O_NOFOLLOW', 'O_NONBLOCK', 'O_SYMLINK', 'O_SYNC',
    'O_COPYFILE_EXCL', 'O_COPYFILE_FICLONE', 'O_COPYFILE_FICLONE_FORCE'];
  assert.deepEqual(Object.keys(flags), names);
  const c = fs.constants;
  for (const name of names.slice(0, 21)) {
    // Node has the open flags this platform defines; libuv makes the others 0.
    assert.equal(flags[name], c[name] ?? 0, name);
  }
  assert.equal(flags.O_COPYFILE_EXCL, c.COPYFILE_EXCL);
  assert.equal(flags.O_COPYFILE_FICLONE, c.COPYFILE_FICLONE);
  assert.equal(flags.O_COPYFILE_FICLONE_FORCE, c.COPYFILE_FICLONE_FORCE);
  assert.deepEqual(names.filter((n) => flags[n] === 0),
    ['O_RANDOM', 'O_RDONLY', 'O_SEQUENTIAL', 'O_SHORT_LIVED', 'O_TEMPORARY', 'O_EXLOCK', 'O_SYMLINK']);
});

fsTest('a second Init publishes new objects on a new Context; the first ones are left', async () => {
  // The library never reads its tables back, and each Init builds them anew.
  flags.O_CREAT = 0;
  errorCodes[0].value = 1;
  const again = host.init();
  assert.equal(again.Ostra.flags.O_CREAT, fs.constants.O_CREAT);
  assert.equal(again.Ostra.errorCodes[0].value, -7);
  assert.deepEqual(Object.keys(again), ['Ostra', 'TextEncoding']);
  assert.notEqual(again.Ostra, Ostra);
  assert.notEqual(again.Ostra.FsReq.stat, FsReq.stat);
  assert.equal(again.Ostra.errorCodes.length, 79);
  // The first Context is destroyed: its functions answer undefined.
  assert.equal(FsReq.stat('/'), undefined);
  assert.equal((await again.Ostra.FsReq.stat('/')).isDirectory(), true);
  assert.equal(await rejection(again.Ostra.FsReq.stat('/nonexistent-ostra')), -2);
});
