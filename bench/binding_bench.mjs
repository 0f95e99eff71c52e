// Measures the binding library's road inside Node against the same operations
// written directly on Node-API, in one run, and prints the times and ratios:
//
//   node bench/binding_bench.mjs [build folder]
//
// a call through toMethod with two converted arguments and a number result;
// a makeSharedPtr wrap and a lookupSharedPtr unwrap, of a new and of a live
// native object; makeStringValue of 16 B and 64 KiB.
import path from 'node:path';
import v8 from 'node:v8';
import vm from 'node:vm';

import { defaultBuildDir, loadOstra } from '../host/ostra.mjs';

const buildDir = path.resolve(process.argv[2] ?? defaultBuildDir);
v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');
const { host } = loadOstra({ buildDir });
const load = (name) =>
  host.loadModule(path.join(buildDir, 'bench', `libostra_bench_${name}.so`), 'ostraTestModuleInit');
const library = load('binding');
const reference = load('reference').api;
const api = library.api();

// The best of several rounds, in nanoseconds per operation.
function measure(run, count) {
  let best = Infinity;
  for (let round = 0; round < 7; round++) {
    gc();
    const start = process.hrtime.bigint();
    run(count);
    const elapsed = Number(process.hrtime.bigint() - start);
    best = Math.min(best, elapsed / count);
  }
  return best;
}

const callLoop = (fn) => (count) => {
  let sum = 0;
  for (let i = 0; i < count; i++) {
    sum += fn(i & 7, 2);
  }
  return sum;
};

const cases = [
  ['toMethod call, two int arguments, number result', callLoop(api.add), callLoop(reference.add), 1_000_000],
  ['makeSharedPtr wrap + lookupSharedPtr, new object', library.wrap, reference.wrap, 200_000],
  ['makeSharedPtr wrap + lookupSharedPtr, live object', library.rewrap, reference.rewrap, 500_000],
  ['makeStringValue, 16 B', library.strings16, reference.strings16, 1_000_000],
  ['makeStringValue, 64 KiB', library.strings64k, reference.strings64k, 20_000],
];

console.log('operation'.padEnd(52), 'library ns'.padStart(11), 'Node-API ns'.padStart(12), 'ratio'.padStart(7));
for (const [name, viaLibrary, direct, count] of cases) {
  // Warm both roads up before measuring.
  viaLibrary(count / 10);
  direct(count / 10);
  const libraryNs = measure(viaLibrary, count);
  const directNs = measure(direct, count);
  console.log(name.padEnd(52), libraryNs.toFixed(1).padStart(11), directNs.toFixed(1).padStart(12),
    (libraryNs / directNs).toFixed(2).padStart(7));
}

// The library's road runs through the stand-in host's extensions; their costs
// (net of the loop's own handle scope) show how much of each ratio is the host's.
const floor = measure(library.emptyLoop, 1_000_000);
console.log();
console.log('stand-in host extensions on the library road'.padEnd(52), 'ns'.padStart(11));
for (const [name, run, count] of [
  ['napi_is_empty (3 per toMethod call above)', library.hostEmptyTest, 1_000_000],
  ['callback escapable + context scope (1 per call)', library.hostCallbackScope, 1_000_000],
  ['private pointer read (2 per wrap + unwrap)', library.hostPrivateRead, 200_000],
]) {
  run(count / 10);
  console.log(name.padEnd(52), (measure(run, count) - floor).toFixed(1).padStart(11));
}
