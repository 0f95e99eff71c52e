// Measures the binding library's road inside Node against the same operations
// written directly on Node-API, in one run, and prints the times and ratios:
//
//   node bench/binding_bench.mjs [build folder]
//
// a call through toMethod with two converted arguments and a number result;
// a makeSharedPtr wrap and a lookupSharedPtr unwrap, of a new and of a live
// native object; makeStringValue of 16 B and 64 KiB. Then the stand-in host's
// extensions that the library's road calls, and the toMethod and live-object
// ratios without them (the host's cost is the host's, not the library's).
import path from 'node:path';

import { defaultBuildDir, loadOstra } from '../host/ostra.mjs';
import { measure } from './bench_support.mjs';

const buildDir = path.resolve(process.argv[2] ?? defaultBuildDir);
const { host } = loadOstra({ buildDir });
const load = (name) =>
  host.loadModule(path.join(buildDir, 'bench', `libostra_bench_${name}.so`), 'ostraTestModuleInit');
const library = load('binding');
const reference = load('reference').api;
const api = library.api();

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
const results = new Map();
for (const [name, viaLibrary, direct, count] of cases) {
  // Warm both roads up before measuring.
  viaLibrary(count / 10);
  direct(count / 10);
  const libraryNs = measure(viaLibrary, count);
  const directNs = measure(direct, count);
  results.set(name, { libraryNs, directNs });
  console.log(name.padEnd(52), libraryNs.toFixed(1).padStart(11), directNs.toFixed(1).padStart(12),
    (libraryNs / directNs).toFixed(2).padStart(7));
}

// The library's road runs through the stand-in host's extensions; their costs
// (net of the loop's own handle scope) show how much of each ratio is the host's.
const floor = measure(library.emptyLoop, 1_000_000);
const hostNs = {};
console.log();
console.log('on the library road, not the library\'s own'.padEnd(52), 'ns'.padStart(11));
for (const [key, name, run, count] of [
  ['empty', 'napi_is_empty (host)', library.hostEmptyTest, 1_000_000],
  ['scope', 'callback escapable + context scope (host)', library.hostCallbackScope, 1_000_000],
  ['private', 'private pointer read (host)', library.hostPrivateRead, 200_000],
]) {
  run(count / 10);
  hostNs[key] = measure(run, count) - floor;
  console.log(name.padEnd(52), hostNs[key].toFixed(1).padStart(11));
}

// The goals' rows without the host's extensions: how many of each the road
// makes per operation, and the ratio of what is left.
const netRows = [
  ['toMethod call, two int arguments, number result', '3 napi_is_empty + 1 scope pair',
    3 * hostNs.empty + hostNs.scope],
  ['makeSharedPtr wrap + lookupSharedPtr, live object', '2 napi_is_empty + 2 private reads',
    2 * hostNs.empty + 2 * hostNs.private],
];
console.log();
console.log('net of the host\'s extensions'.padEnd(52), 'host calls'.padStart(34), 'host ns'.padStart(8),
  'net ns'.padStart(8), 'net ratio'.padStart(10));
for (const [name, calls, hostNs] of netRows) {
  const { libraryNs, directNs } = results.get(name);
  const netNs = libraryNs - hostNs;
  console.log(name.padEnd(52), calls.padStart(34), hostNs.toFixed(1).padStart(8), netNs.toFixed(1).padStart(8),
    (netNs / directNs).toFixed(2).padStart(10));
}
