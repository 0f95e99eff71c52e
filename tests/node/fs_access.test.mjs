// Permission failures: a child Node process running as an unprivileged user
// meets a root-owned directory it may not enter, and reports the codes it got
// next to Node's own.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { ostraPaths } from '../../host/ostra.mjs';
import { code, freshDir, outputLines, tmpRoot } from './fs_support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const child = path.join(here, 'fs_access_child.mjs');

// A command prefix that runs a program as nobody, or why there is none.
function dropPrivileges() {
  if (process.getuid() !== 0) {
    return { why: 'the tests do not run as root, so they cannot switch to an unprivileged user' };
  }
  const exists = (tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;
  const userExists = spawnSync('id', ['-u', 'nobody']).status === 0;
  if (!userExists) {
    return { why: 'there is no user nobody' };
  }
  if (exists('setpriv') && spawnSync('getent', ['group', 'nogroup']).status === 0) {
    return { prefix: ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups', '--'] };
  }
  if (exists('runuser')) {
    return { prefix: ['runuser', '-u', 'nobody', '--'] };
  }
  return { why: 'neither setpriv nor runuser is installed' };
}

// The sanitizer runtimes are preloaded into Node only, not into the tool that switches user.
const preload = process.env.LD_PRELOAD;
const childEnv = { ...process.env };
delete childEnv.LD_PRELOAD;
const asNobody = (prefix, args) => spawnSync(prefix[0],
  [...prefix.slice(1), 'env', ...(preload ? [`LD_PRELOAD=${preload}`] : []), process.execPath, ...args],
  { encoding: 'utf8', env: childEnv });

// Everything the child loads must be readable by the unprivileged user.
function unreadable(prefix) {
  const { hostPath, libraryPath } = ostraPaths();
  const needed = [child, path.join(here, 'fs_support.mjs'), path.join(here, '..', '..', 'host', 'ostra.mjs'),
    hostPath, libraryPath, ...(preload ? preload.split(':') : [])];
  const probe = spawnSync(prefix[0], [...prefix.slice(1), process.execPath, '-e',
    `const fs = require('fs'); for (const p of ${JSON.stringify(needed)}) {
       try { fs.accessSync(p, fs.constants.R_OK); } catch { console.log(p); process.exit(0); } }`],
  { encoding: 'utf8', env: childEnv });
  if (probe.status !== 0) {
    return `Node does not start as nobody: ${probe.stderr.slice(0, 300)}`;
  }
  return probe.stdout.trim() && `${probe.stdout.trim()} is not readable by nobody`;
}

test('EACCES in a root-owned 0700 directory, for an unprivileged user, as Node reports it', (t) => {
  const { prefix, why } = dropPrivileges();
  if (!prefix) {
    t.skip(why);
    return;
  }
  const blocked = unreadable(prefix);
  if (blocked) {
    t.skip(blocked);
    return;
  }
  const dir = freshDir('closed');
  fs.writeFileSync(`${dir}/f`, 'secret');
  fs.chmodSync(dir, 0o700);
  // The child must be able to reach the directory itself, only not to enter it.
  fs.chmodSync(tmpRoot, fs.statSync(tmpRoot).mode | 0o001);
  const result = asNobody(prefix, [child, dir]);
  assert.equal(result.status, 0, result.stderr);
  const lines = outputLines(result.stdout);
  assert.equal(lines.length, 1, result.stdout.slice(0, 500));
  const seen = JSON.parse(lines[0]);
  const denied = code('EACCES');
  assert.notEqual(seen.uid, 0);
  assert.deepEqual(seen, {
    uid: seen.uid,
    open: denied, openSync: denied,
    stat: denied, statSync: denied,
    mkdir: denied, mkdirSync: denied,
    scanDir: denied,
    nodeOpen: denied, nodeStat: denied, nodeMkdir: denied,
  });
  assert.equal(fs.existsSync(`${dir}/sub`), false);
});
