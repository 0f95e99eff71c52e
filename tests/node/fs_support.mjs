// Shared set-up of the file-system tests: the add-on loaded through the host,
// Init called once, and a private temporary directory per test file.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import v8 from 'node:v8';
import vm from 'node:vm';

import { keepAliveUntil, loadOstra } from '../../host/ostra.mjs';

v8.setFlagsFromString('--expose-gc');
export const gc = vm.runInNewContext('gc');

const { host } = loadOstra();
export { host };
export const published = host.init();
export const { Ostra } = published;
export const { FsReq, errorCodes, flags } = Ostra;

// Node's loop does not see the work the add-on has in flight on its own
// threads, so every test that awaits it holds the loop itself.
export const keepAlive = (body) => keepAliveUntil(Promise.resolve().then(body));
// fsTest(name, [options,] body), as node's test().
export function fsTest(name, ...rest) {
  const body = rest.pop();
  return test(name, ...rest, () => keepAlive(body));
}

export const tmpRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'ostra-fs-'));
process.on('exit', () => fs.rmSync(tmpRoot, { recursive: true, force: true }));

let serial = 0;
// A new empty directory under the file's temporary root.
export function freshDir(label = 'd') {
  const dir = path.join(tmpRoot, `${label}-${serial++}`);
  fs.mkdirSync(dir);
  return dir;
}

// The error's code as Node reports it (err.errno is libuv's negative code).
export function nodeErrno(action) {
  try {
    action();
  } catch (error) {
    return error.errno;
  }
  return undefined;
}

// The rejection value of a promise, or 'resolved: <value>'.
export async function rejection(promise) {
  try {
    return `resolved: ${await promise}`;
  } catch (value) {
    return value;
  }
}

// The value a blocking call throws, or 'returned: <value>'.
export function thrown(action) {
  try {
    return `returned: ${action()}`;
  } catch (value) {
    return value;
  }
}

// The delegate writes this notice to stdout whenever work is forced onto the JS
// thread (a handle let go on another thread), so it may stand anywhere in a
// child's output.
export const delegateNotice = 'forceAsync call is made via the task queue';
// A child's lines of output, without the delegate's notices.
export const outputLines = (stdout) => stdout.split('\n').filter((line) => line !== '' && line !== delegateNotice);

export const code = (name) => os.constants.errno[name] === undefined ? undefined : -os.constants.errno[name];

// Open descriptors of this process.
// The process's descriptors that name `target` or a path below it. Counting only
// these keeps the count free of descriptors Node, V8 or a sanitizer open meanwhile.
export const openDescriptors = (target) => fs.readdirSync('/proc/self/fd').filter((fd) => {
  try {
    const name = fs.readlinkSync(`/proc/self/fd/${fd}`);
    return name === target || name.startsWith(`${target}/`);
  } catch {
    return false;  // closed since the listing, or the listing's own descriptor
  }
}).length;
