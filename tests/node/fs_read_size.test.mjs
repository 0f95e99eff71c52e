// What a read's result holds: about the bytes read, not the length asked for.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { childErrors } from './child_support.mjs';
import { freshDir, outputLines } from './fs_support.mjs';

const support = pathToFileURL(path.join(path.dirname(fileURLToPath(import.meta.url)), 'fs_support.mjs')).href;

// Runs in a child, so that its address space is its own: 100 reads of a 3-byte file
// with a length of 256 MiB, every result kept, and the growth of the process's virtual
// size (VmSize) meanwhile. Each read still reserves its length while it runs.
const program = (file) => `
  import fs from 'node:fs';
  import { FsReq, flags, keepAlive } from '${support}';
  const vmSize = () => Number(/VmSize:\\s+(\\d+) kB/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]) * 1024;
  await keepAlive(async () => {
    const f = await FsReq.open(${JSON.stringify(file)}, flags.O_RDONLY, 0);
    await f.read(0, 2 ** 28);
    const before = vmSize();
    const results = [];
    for (let i = 0; i < 100; i++) {
      results.push(await f.read(0, 2 ** 28));
    }
    const grown = vmSize() - before;
    const texts = new Set(results.map((r) => Buffer.from(r).toString()));
    await f.close();
    console.log(JSON.stringify({ grown, texts: [...texts] }));
  });`;

test('short reads with a huge length keep about their bytes, not the length', () => {
  const file = path.join(freshDir('short'), 'f');
  fs.writeFileSync(file, 'abc');
  const child = spawnSync(process.execPath, ['--input-type=module', '-e', program(file)],
    { encoding: 'utf8', env: process.env, timeout: 240_000 });
  assert.equal(child.status, 0, childErrors(child));
  const { grown, texts } = JSON.parse(outputLines(child.stdout).at(-1));
  assert.deepEqual(texts, ['abc']);
  // Each result keeping its length would add 25 GiB; twenty reads' worth is room
  // enough for the allocator's own reserves.
  assert.ok(grown < 5 * 2 ** 30, `grew by ${(grown / 2 ** 30).toFixed(2)} GiB`);
});
