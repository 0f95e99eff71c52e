// The add-on inside real Node, loaded through the stand-in host.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';

import { keepAliveUntil } from '../../host/ostra.mjs';
import { childErrors } from './child_support.mjs';
import { loadedOstra, loadModule } from './native_module.mjs';

const { info } = loadedOstra();
const addon = loadModule('host');
const posting = loadModule('host_posting');
const loader = JSON.stringify(new URL('../../host/ostra.mjs', import.meta.url).href);
const modules = JSON.stringify(new URL('./native_module.mjs', import.meta.url).href);

// Runs an ES module script in a child Node and answers the JSON of its last
// line of output; the child must end with status 0. A child that ends itself
// with process.exit must say so: Node frees little of its own at a forced
// exit, and that is not the add-on's leak.
function runChild(script, { forcedExit = false } = {}) {
  const env = { ...process.env };
  if (forcedExit) {
    env.ASAN_OPTIONS = `${process.env.ASAN_OPTIONS ?? ''}:detect_leaks=0`;
  }
  const child = spawnSync(process.execPath, ['--input-type=module', '-e', script], { encoding: 'utf8', env });
  assert.equal(child.status, 0, `${child.stdout}\n${childErrors(child)}`);
  return JSON.parse(child.stdout.trim().split('\n').at(-1));
}

test('PreInit accepts the host tables, which carry Node\'s standard functions', () => {
  assert.equal(info.preInit, true);
  assert.equal(info.total, 196);
  // 126 standard names in Node's form, the host's forms of the other three and
  // the host engine's 67 extensions: every name the add-on forwards.
  assert.equal(info.supplied, 196);
});

test('a forwarder of the add-on reaches Node\'s real function', () => {
  const object = addon.addonCreateObject();
  assert.equal(typeof object, 'object');
  assert.notEqual(object, null);
  assert.equal(Object.getPrototypeOf(object), Object.prototype);
  object.answer = 42;
  assert.deepEqual(Object.keys(object), ['answer']);
});

test('the add-on runs the libuv it was built with, not Node\'s', () => {
  assert.equal(addon.addonUvVersion(), process.env.OSTRA_LIBUV_VERSION);
  assert.notEqual(addon.addonUvVersion(), process.versions.uv);
});

test('work posted from many threads all runs on the main thread', async () => {
  const result = await keepAliveUntil(posting.postFromThreads(8, 500));
  assert.deepEqual(result, { ran: 4000, offMainThread: 0 });
});

test('delayed work posted from many threads all runs on the main thread', async () => {
  const result = await keepAliveUntil(posting.postFromThreads(4, 50, 5));
  assert.deepEqual(result, { ran: 200, offMainThread: 0 });
});

test('delayed work runs in the order it falls due; the longest delay stays in the future', async () => {
  // A task that waits for ever keeps Node alive, so this runs in a child that
  // ends itself.
  // The longest delay the add-on can ask for: the largest nanosecond count in
  // whole milliseconds.
  const longest = 9223372036854;
  const cases = [
    { delays: [longest, 1], ran: [1] },
    { delays: [0, 0], ran: [0, 1] },
    { delays: [5, -1], ran: [1] },
  ];
  const order = runChild(
    `
    import { loadModule } from ${modules};
    const posting = loadModule('host_posting');
    const order = [];
    for (const delays of ${JSON.stringify(cases.map((c) => c.delays))}) {
      order.push(await posting.postInOrder(delays));
    }
    console.log(JSON.stringify(order));
    process.exit(0);`,
    { forcedExit: true },
  );
  assert.deepEqual(order, cases.map((c) => c.ran));
});

test('the host keeps Node alive until work posted from other threads has run', () => {
  // Each round's threads hold the loop only until they have posted; after
  // that only the host can keep the work from being lost. The beforeExit
  // drain is taken away, so a loop that runs dry shows.
  const result = runChild(`
    import { loadModule } from ${modules};
    const posting = loadModule('host_posting');
    process.removeAllListeners('beforeExit');
    let round = null;
    process.on('beforeExit', () => {
      if (round !== null) {
        console.log(JSON.stringify({ ranDryInRound: round }));
        process.exit(1);
      }
    });
    let ran = 0;
    for (round = 0; round < 110; round++) {
      const result = round < 100 ? await posting.postFromThreads(8, 500) : await posting.postFromThreads(4, 50, 5);
      ran += result.ran;
    }
    round = null;
    console.log(JSON.stringify({ ran }));`);
  assert.deepEqual(result, { ran: 100 * 8 * 500 + 10 * 4 * 50 });
});

test('posts across the environment\'s teardown answer false, touch nothing freed and lose nothing accepted', () => {
  // A worker's environment ends while eight threads post into it, now and
  // after a delay; each thread stops at its first refused post. Under the
  // sanitizers nothing may touch the torn-down poster, and it may not leak.
  // Work it accepted and had not run yet, the delayed work too, is called at
  // the teardown, so each task can let go of what it owns. The host is one per process, so each
  // teardown takes a child of its own; a few of them give a thread caught in
  // the middle of a post more chances to show.
  const script = `
    import { createRequire } from 'node:module';
    import { Worker } from 'node:worker_threads';
    import { ostraPaths } from ${loader};
    import { loadModuleWith } from ${modules};
    // This environment only reads the outcome; the worker loads the add-on.
    const host = createRequire(import.meta.url)(ostraPaths().hostPath);
    const worker = new Worker(\`
      import(${modules}).then(({ loadModule }) => {
        const posting = loadModule('host_posting');
        posting.postUntilRefused(8);
        let status;
        do {
          status = posting.postingStatus();
        } while (status.accepted < 20000 && status.refused === 0);
        process.exit(0);
      });\`, { eval: true });
    worker.on('exit', (code) => {
      const posting = loadModuleWith(host, 'host_posting');
      console.log(JSON.stringify({ code, ...posting.joinPosting() }));
    });`;
  for (let teardown = 0; teardown < 3; teardown++) {
    const result = runChild(script);
    assert.equal(result.code, 0);
    assert.equal(result.refused, 8, JSON.stringify(result));
    assert.ok(result.accepted >= 20000, JSON.stringify(result));
    assert.equal(result.ran, result.accepted, JSON.stringify(result));
  }
});
