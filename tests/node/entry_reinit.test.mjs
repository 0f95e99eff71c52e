// What a second Init does to the work the Context it replaces still has in flight.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { FsReq, flags, freshDir, fsTest, host } from './fs_support.mjs';

const destroyedMessage = 'ZAV Context has been destroyed.';

// Settles with 'timed out' after ms; the test's own keep-alive holds the loop.
const timeout = (ms) => new Promise((resolve) => setTimeout(() => resolve('timed out'), ms).unref());

// A request that finished before its promise was handed out came back
// settled; every other one is rejected with the Context's end, and some are.
function assertRejectedByTheEnd(outcomes) {
  let rejected = 0;
  for (const outcome of outcomes) {
    if (outcome.status === 'fulfilled') {
      continue;
    }
    rejected++;
    assert.ok(outcome.reason instanceof Error);
    assert.equal(outcome.reason.message, destroyedMessage);
  }
  assert.ok(rejected > 0);
}

fsTest('a second Init rejects the promises the first Context still had pending', async () => {
  const dir = freshDir('reinit');
  const name = path.join(dir, 'data');
  fs.writeFileSync(name, Buffer.alloc(1 << 20, 7));
  const file = await FsReq.open(name, flags.O_RDONLY, 0);
  const pending = Array.from({ length: 2000 }, () => FsReq.stat(dir));
  pending.push(file.read(0, 1 << 20));
  const again = host.init();

  const outcomes = await Promise.race([Promise.allSettled(pending), timeout(10000)]);
  assert.notEqual(outcomes, 'timed out', 'the first Context\'s promises are still pending');
  assertRejectedByTheEnd(outcomes);

  // The destroyed Context's functions answer as they did: undefined, the
  // file object's too (its descriptor stays open with it).
  assert.equal(FsReq.stat(dir), undefined);
  assert.equal(file.read(0, 1), undefined);
  assert.equal(file.close(), undefined);

  // The new Context is unaffected, and so is a later Init of its own.
  const { FsReq: fresh } = again.Ostra;
  assert.equal((await fresh.stat(dir)).isDirectory(), true);
  const reopened = await fresh.open(name, flags.O_RDONLY, 0);
  assert.equal((await reopened.read(0, 4)).byteLength, 4);
  assert.equal(await reopened.close(), 0);
  const late = Array.from({ length: 2000 }, () => fresh.stat(dir));
  const third = host.init();
  assertRejectedByTheEnd(await Promise.allSettled(late));
  assert.equal(await third.Ostra.FsReq.mkdir(path.join(dir, 'after'), 0o755), 0);
});
