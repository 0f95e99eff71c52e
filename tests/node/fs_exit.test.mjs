// The end of a process with requests in flight: one that cannot finish gets a short
// grace time and is then left behind; the process exits either way, cleanly.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { childErrors } from './child_support.mjs';
import { freshDir } from './fs_support.mjs';

const support = pathToFileURL(path.join(path.dirname(fileURLToPath(import.meta.url)), 'fs_support.mjs')).href;
const dir = freshDir('exit');
const fifo = path.join(dir, 'fifo');
execFileSync('mkfifo', [fifo]);

// What each child leaves in flight when it ends. A blocking call first makes sure the
// loop thread has started what was queued before it. Ordinary requests complete during
// the exit: the host, tearing down, calls the settlements it accepted and refuses later
// ones, which are freed where they were refused, so a natural end leaks nothing but the
// engine's records of their references, which the ending environment keeps.
const cases = [
  { inFlight: 'the open of a FIFO nobody writes to', body: `
    FsReq.open(${JSON.stringify(fifo)}, flags.O_RDONLY, 0).then(() => console.log('opened'));
    FsReq.statSync('/');` },
  { inFlight: 'a read of a FIFO nobody writes to, and a close waiting for it', body: `
    const f = FsReq.openSync(${JSON.stringify(fifo)}, flags.O_RDWR, 0);
    f.read(-1, 10).then(() => console.log('read'));
    f.close();
    FsReq.statSync('/');` },
  { inFlight: 'thousands of ordinary requests', body: `
    for (let i = 0; i < 3000; i++) {
      FsReq.stat(i % 2 ? '/' : '/missing').catch(() => {});
    }
    const f = FsReq.openSync('/dev/zero', flags.O_RDONLY, 0);
    for (let i = 0; i < 300; i++) {
      f.read(0, 65536).catch(() => {});
    }
    f.close();` },
];

for (const { inFlight, body } of cases) {
  for (const ending of ['natural end', 'process.exit(0)']) {
    test(`${inFlight}: the process exits at its ${ending}`, () => {
      const env = { ...process.env };
      // Node frees little of its own at a forced exit; that is not the add-on's leak.
      if (ending !== 'natural end') {
        env.ASAN_OPTIONS = `${process.env.ASAN_OPTIONS ?? ''}:detect_leaks=0`;
      } else if (process.env.OSTRA_LSAN_ENDED_ENV !== undefined) {
        env.LSAN_OPTIONS = `${process.env.LSAN_OPTIONS}:suppressions=${process.env.OSTRA_LSAN_ENDED_ENV}`;
      }
      const program = `
        import { FsReq, flags } from '${support}';
        ${body}
        ${ending === 'natural end' ? '' : 'process.exit(0);'}`;
      // The watchdog: a child still there after 20 s has hung.
      const child = spawnSync(process.execPath, ['--input-type=module', '-e', program],
        { encoding: 'utf8', env, timeout: 20_000, killSignal: 'SIGKILL' });
      assert.equal(child.signal, null, `killed by the watchdog\n${childErrors(child)}`);
      assert.equal(child.status, 0, childErrors(child));
      assert.doesNotMatch(child.stdout, /opened|read/);
    });
  }
}
