// Loads a native test module of tests/native through the stand-in host, and
// small helpers the binding tests share.
import assert from 'node:assert/strict';
import path from 'node:path';
import v8 from 'node:v8';
import vm from 'node:vm';

import { defaultBuildDir, loadOstra } from '../../host/ostra.mjs';

v8.setFlagsFromString('--expose-gc');
export const gc = vm.runInNewContext('gc');

// The stand-in host with the add-on loaded: once per environment, on first use.
let ostra = null;
export function loadedOstra() {
  ostra ??= loadOstra();
  return ostra;
}

// loadModuleWith(host, 'binding_values') loads libostra_test_binding_values.so through host,
// the stand-in host's exports, and gives what the module publishes.
export function loadModuleWith(host, name) {
  const dir = process.env.OSTRA_TEST_MODULE_DIR ?? path.join(defaultBuildDir, 'tests', 'native');
  return host.loadModule(path.join(dir, `libostra_test_${name}.so`), 'ostraTestModuleInit');
}

// loadModule('binding_values'): the same through this environment's host.
export function loadModule(name) {
  return loadModuleWith(loadedOstra().host, name);
}

export const nextTurn = () => new Promise((resolve) => setImmediate(resolve));

// Collects garbage until the condition holds. Each collection runs in a turn
// of its own (a WeakRef read keeps its target for the rest of the turn), and
// the condition is tested a turn later, once the engine's finalisers have run.
export async function collectUntil(condition, what) {
  for (let round = 0; round < 50; round++) {
    await nextTurn();
    gc();
    await nextTurn();
    if (condition()) {
      return;
    }
  }
  assert.fail(`never happened: ${what}`);
}
