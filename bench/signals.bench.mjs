// Measures a native SignalDispatcher trigger reaching one JavaScript listener,
// per event, from the trigger to the listener's call on the JS thread:
//
//   node bench/signals.bench.mjs [build folder]
//
// with 1 event in flight (each awaited before the next is fired) and with
// 1,000 in flight (fired in one native loop, then awaited together).
import path from 'node:path';

import { defaultBuildDir, keepAliveUntil, loadOstra } from '../host/ostra.mjs';
import { gc } from './bench_support.mjs';

const buildDir = path.resolve(process.argv[2] ?? defaultBuildDir);
const { host } = loadOstra({ buildDir });
const module = host.loadModule(path.join(buildDir, 'tests', 'native', 'libostra_test_binding_signals.so'),
  'ostraTestModuleInit');
const api = module.api();

const dispatcher = api.create();
let wake = null;
let pending = 0;
dispatcher.on('e', () => {
  if (--pending === 0) {
    wake();
  }
});

// Fires `inFlight` events natively and resolves when the listener has seen them all.
function burst(inFlight) {
  return new Promise((resolve) => {
    wake = resolve;
    pending = inFlight;
    api.fireMany(dispatcher, 'e', inFlight);
  });
}

// The best of several rounds, in nanoseconds per event.
async function measure(inFlight, events) {
  let best = Infinity;
  for (let round = 0; round < 7; round++) {
    gc();
    const start = process.hrtime.bigint();
    for (let fired = 0; fired < events; fired += inFlight) {
      await burst(inFlight);
    }
    best = Math.min(best, Number(process.hrtime.bigint() - start) / events);
  }
  return best;
}

console.log('events in flight'.padEnd(20), 'ns per event'.padStart(13));
for (const [inFlight, events] of [[1, 20_000], [1_000, 200_000]]) {
  await keepAliveUntil(measure(inFlight, events / 10));
  const ns = await keepAliveUntil(measure(inFlight, events));
  console.log(String(inFlight).padEnd(20), ns.toFixed(1).padStart(13));
}
