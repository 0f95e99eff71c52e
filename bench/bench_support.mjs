// What the Node benchmarks share: a forced collection, and the best time of several rounds.
import v8 from 'node:v8';
import vm from 'node:vm';

v8.setFlagsFromString('--expose-gc');
export const gc = vm.runInNewContext('gc');

// The best of several rounds, in nanoseconds per operation.
export function measure(run, count) {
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
