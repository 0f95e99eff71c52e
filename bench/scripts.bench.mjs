// Measures a kept script's run against a compile and run of the same source,
// both through the binding library's runScript, and prints the times and the
// ratio:
//
//   node bench/scripts.bench.mjs [build folder]
//
// The kept road compiles once and keeps the script under a key, then runs it;
// the other compiles the same text on every run. The engine keeps its own
// cache of compiled sources, so a text new to it on every run (the last
// column) shows what a compile costs where that cache cannot help.
import assert from 'node:assert/strict';
import path from 'node:path';

import { defaultBuildDir, loadOstra } from '../host/ostra.mjs';
import { measure } from './bench_support.mjs';

const buildDir = path.resolve(process.argv[2] ?? defaultBuildDir);
const { host } = loadOstra({ buildDir });
const bench = host.loadModule(path.join(buildDir, 'bench', 'libostra_bench_scripts.so'),
  'ostraTestModuleInit');

// A function of its own scope with `count` inner functions, two of them called.
function program(count) {
  const lines = ['(function () {'];
  for (let i = 0; i < count; i++) {
    lines.push(`  function f${i}(x) { const y = x * ${i} + 1; return y > 1000 ? y % 997 : y - (x >> 1); }`);
  }
  lines.push(`  return f0(3) + f${count - 1}(5);`, '})()');
  return lines.join('\n');
}

const cases = [
  ['an expression', '6 * 7', 50_000],
  ['20 functions', program(20), 10_000],
  ['400 functions', program(400), 1_000],
];

console.log('script'.padEnd(24), 'size B'.padStart(7), 'kept ns'.padStart(10),
  'compile+run ns'.padStart(15), 'ratio'.padStart(7), 'new text ns'.padStart(12),
  'ratio'.padStart(7));
for (const [name, source, count] of cases) {
  bench.use(source, `bench-${name.replaceAll(' ', '-')}.js`);
  assert.deepEqual(bench.resultOf(true), bench.resultOf(false), 'both roads give one result');
  const checked = (run) => (n) => assert.equal(run(n), n, 'every run gives a result');
  const roads = [checked(bench.runKept), checked(bench.runCompiled), checked(bench.runFresh)];
  // Warm every road up (and compile the kept script) before measuring.
  for (const road of roads) {
    road(count / 100);
  }
  // A new text is compiled in full every time: a tenth of the runs will do.
  const [kept, compiled, fresh] = roads.map((road, i) => measure(road, i < 2 ? count : count / 10));
  console.log(name.padEnd(24), String(source.length).padStart(7), kept.toFixed(0).padStart(10),
    compiled.toFixed(0).padStart(15), (kept / compiled).toFixed(3).padStart(7),
    fresh.toFixed(0).padStart(12), (kept / fresh).toFixed(3).padStart(7));
}
