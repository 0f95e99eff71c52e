// Resource limits: running out of descriptors in a child process whose limit
// is lowered, and the code it gives next to Node's own.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { code, outputLines } from './fs_support.mjs';

const child = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fs_limits_child.mjs');

const limit = 200;
// No start-up files: Node's child pipes are sockets, which makes bash read ~/.bashrc as if run
// by a remote shell, and what that runs (under the sanitizers' preloaded runtime) can hang.
const underLimit = (...args) =>
  execFileSync('bash', ['--norc', '--noprofile', '-c', `ulimit -n ${limit} && exec "$0" "$@"`, process.execPath, ...args],
    { encoding: 'utf8', env: process.env, stdio: ['ignore', 'pipe', 'pipe'], timeout: 120_000 });

// ThreadSanitizer's runtime cannot start Node under a lowered limit at all.
function nodeStartsUnderLimit() {
  try {
    underLimit('-e', '0');
    return true;
  } catch {
    return false;
  }
}

test('EMFILE under a lowered descriptor limit, as Node reports it; freeing one lets an open work',
  { skip: !nodeStartsUnderLimit() && 'Node does not start under the lowered limit here' }, () => {
  const output = underLimit(child);
  const lines = outputLines(output);
  assert.equal(lines.length, 1, output.slice(0, 500));
  const result = JSON.parse(lines[0]);
  assert.equal(result.asyncCode, code('EMFILE'));
  assert.equal(result.syncCode, code('EMFILE'));
  assert.equal(result.nodeErrno, code('EMFILE'));
  assert.equal(result.closed, 0);
  assert.equal(result.allClosed, true);
  assert.ok(result.opened > 0 && result.opened < limit, `${result.opened}`);
});

test('thousands of requests in flight write nothing to standard output', () => {
  const support = pathToFileURL(path.join(path.dirname(child), 'fs_support.mjs')).href;
  const program = `
    import { FsReq, flags, keepAlive } from '${support}';
    await keepAlive(async () => {
      const stats = await Promise.allSettled(Array.from({ length: 3000 }, (_, i) => FsReq.stat(i % 2 ? '/' : '/missing')));
      const files = await Promise.all(Array.from({ length: 300 }, () => FsReq.open('/dev/null', flags.O_RDWR, 0)));
      await Promise.all(files.flatMap((f) => [f.write(new Uint8Array(8), -1), f.read(0, 8)]));
      await Promise.all(files.map((f) => f.close()));
      process.stderr.write(stats.length + ' settled');
    });`;
  const result = spawnSync(process.execPath, ['--input-type=module', '-e', program],
    { encoding: 'utf8', env: process.env });
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stderr, '3000 settled');
  assert.equal(result.stdout, '');
});
