// A worker thread that runs the add-on is terminated with many requests in
// flight: the work its dying environment refuses is freed, not leaked (the
// child fails under LeakSanitizer otherwise), and the failures of work run
// while it dies are reported once, not once per request.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { childErrors } from './child_support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const child = path.join(here, 'entry_worker_teardown_child.mjs');

// Under LeakSanitizer: the engine's records of the references that the
// requests' promises held (made by napi_create_reference) outlive the
// worker's environment. They could be deleted only on its thread before it
// went, and nothing tells the Context that its environment ends; the
// library's own objects still count, the work the host accepted and ran at
// the teardown among them.
function childEnvironment() {
  const env = { ...process.env, UV_THREADPOOL_SIZE: '4' };
  if (process.env.OSTRA_LSAN_ENDED_ENV !== undefined) {
    env.LSAN_OPTIONS = `${process.env.LSAN_OPTIONS}:suppressions=${process.env.OSTRA_LSAN_ENDED_ENV}`;
  }
  return env;
}

// The host is one per process, so each termination takes a child of its own.
function terminateBusyWorker(requests, mode) {
  const run = spawnSync(process.execPath, [child, String(requests), mode],
    { encoding: 'utf8', timeout: 120000, maxBuffer: 256 * 1024 * 1024,
      env: childEnvironment() });
  assert.equal(run.status, 0, childErrors(run));
  // Refused releases go on writing their forceAsync lines around it.
  const { code } = JSON.parse(run.stdout.split('\n').find((line) => line.startsWith('{"code"')));
  const reports = `${run.stdout}\n${run.stderr}`.split('\n')
    .filter((line) => line.includes('Uncaught JS Exception:'));
  return { code, reports };
}

test('work refused by a terminated worker\'s environment is freed', () => {
  for (let round = 0; round < 3; round++) {
    const { code, reports } = terminateBusyWorker(50000, 'refused');
    assert.equal(code, 1, 'terminated');
    assert.ok(reports.length <= 1, reports.join('\n'));
  }
});

// A settlement running when the termination hits sees the engine's termination
// exception, which Node-API shows as null; every later call is answered with
// nothing to show. Each of the two is reported once at most, not once per request.
test('a worker terminated while its settlements run reports its failures once', () => {
  const blank = /Uncaught JS Exception: ?$/;
  const termination = /Uncaught JS Exception: null$/;
  for (let round = 0; round < 3; round++) {
    const { code, reports } = terminateBusyWorker(50000, 'running');
    assert.equal(code, 1, 'terminated');
    const shown = `${reports.length} reports:\n${reports.slice(0, 5).join('\n')}`;
    assert.ok(reports.filter((line) => blank.test(line)).length <= 1, shown);
    assert.ok(reports.filter((line) => termination.test(line)).length <= 1, shown);
    assert.ok(reports.every((line) => blank.test(line) || termination.test(line)), shown);
  }
});
