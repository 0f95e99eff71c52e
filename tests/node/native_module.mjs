// Loads a native test module of tests/native through the stand-in host, and
// small helpers the binding tests share.
import assert from 'node:assert/strict';
import path from 'node:path';
import v8 from 'node:v8';
import vm from 'node:vm';

import { loadOstra } from '../../host/ostra.mjs';

v8.setFlagsFromString('--expose-gc');
export const gc = vm.runInNewContext('gc');

const { host } = loadOstra();

// loadModule('values') loads libostra_test_values.so.
export function loadModule(name) {
  const dir =
    process.env.OSTRA_TEST_MODULE_DIR ??
    path.resolve(path.dirname(process.env.OSTRA_LIBRARY ?? ''), '../tests/native');
  return host.loadTestModule(path.join(dir, `libostra_test_${name}.so`));
}

export const nextTurn = () => new Promise((resolve) => setImmediate(resolve));

// Collects garbage until the condition holds; finalisers run in later turns.
export async function collectUntil(condition, what) {
  for (let round = 0; round < 50; round++) {
    if (condition()) {
      return;
    }
    gc();
    await nextTurn();
  }
  assert.fail(`never happened: ${what}`);
}
