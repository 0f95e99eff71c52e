// The add-on inside real Node, loaded through the stand-in host.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadOstra } from '../../host/ostra.mjs';

const { host, info } = loadOstra();

test('PreInit accepts the host tables, which carry Node\'s standard functions', () => {
  assert.equal(info.preInit, true);
  assert.equal(info.total, 196);
  // 126 standard names in Node's form, the host's forms of the other three and
  // the host engine's 67 extensions: every name the add-on forwards.
  assert.equal(info.supplied, 196);
});

test('a forwarder of the add-on reaches Node\'s real function', () => {
  const object = host.addonCreateObject();
  assert.equal(typeof object, 'object');
  assert.notEqual(object, null);
  assert.equal(Object.getPrototypeOf(object), Object.prototype);
  object.answer = 42;
  assert.deepEqual(Object.keys(object), ['answer']);
});

test('the add-on runs the libuv it was built with, not Node\'s', () => {
  assert.equal(host.addonUvVersion(), process.env.OSTRA_LIBUV_VERSION);
  assert.notEqual(host.addonUvVersion(), process.versions.uv);
});

test('work posted from many threads all runs on the main thread', async () => {
  const result = await host.postFromThreads(8, 500);
  assert.deepEqual(result, { ran: 4000, offMainThread: 0 });
});

test('delayed work posted from many threads all runs on the main thread', async () => {
  const result = await host.postFromThreads(4, 50, 5);
  assert.deepEqual(result, { ran: 200, offMainThread: 0 });
});

test('delayed work runs in the order it falls due; the longest delay stays in the future', async () => {
  // A task that waits for ever keeps Node alive, so this runs in a child that
  // ends itself.
  const { spawnSync } = await import('node:child_process');
  const loader = new URL('../../host/ostra.mjs', import.meta.url).href;
  // The longest delay the add-on can ask for: the largest nanosecond count in
  // whole milliseconds.
  const longest = 9223372036854;
  const cases = [
    { delays: [longest, 1], ran: [1] },
    { delays: [0, 0], ran: [0, 1] },
    { delays: [5, -1], ran: [1] },
  ];
  const script = `
    import { loadOstra } from ${JSON.stringify(loader)};
    const { host } = loadOstra();
    const order = [];
    for (const delays of ${JSON.stringify(cases.map((c) => c.delays))}) {
      order.push(await host.postInOrder(delays));
    }
    console.log(JSON.stringify(order));
    process.exit(0);`;
  // Node frees little of its own at a forced exit: that is not the add-on's leak.
  const env = { ...process.env, ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:detect_leaks=0` };
  const child = spawnSync(process.execPath, ['--input-type=module', '-e', script], { encoding: 'utf8', env });
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout.trim()), cases.map((c) => c.ran));
});
