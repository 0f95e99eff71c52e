// Measures the file-system module against Node's own fs in one Node process,
// side by side, and prints the times and ratios (Node's time / ours: above 1
// means ours is faster):
//
//   node bench/fs.bench.mjs [build folder]
//
// stat of 10,000 paths with 64 in flight, against fs.promises.stat and the
// callback fs.stat; statSync against fs.statSync; a sequential read of a
// 64 MiB file in 1 MiB chunks against FileHandle.read and fs.readSync; scanDir
// of 10,000 entries against fs.promises.readdir; and 1 MiB writes, whose
// asynchronous form copies the caller's bytes, against FileHandle.write.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { defaultBuildDir, keepAliveUntil, loadOstra } from '../host/ostra.mjs';

const buildDir = path.resolve(process.argv[2] ?? defaultBuildDir);
const { host } = loadOstra({ buildDir });
const { FsReq, flags } = host.init().Ostra;

const MiB = 1024 * 1024;
const rounds = 5;
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'ostra-bench-'));

// The best of several rounds, in milliseconds.
async function best(run) {
  await run(); // warm-up
  let fastest = Infinity;
  for (let round = 0; round < rounds; round++) {
    const start = process.hrtime.bigint();
    await run();
    fastest = Math.min(fastest, Number(process.hrtime.bigint() - start) / 1e6);
  }
  return fastest;
}

// Runs fn over every item with at most `width` calls in flight.
async function inFlight(items, width, fn) {
  let next = 0;
  const lane = async () => {
    while (next < items.length) {
      await fn(items[next++]);
    }
  };
  await Promise.all(Array.from({ length: width }, lane));
}

function setUp() {
  const statDir = path.join(root, 'stat');
  fs.mkdirSync(statDir);
  const paths = [];
  for (let i = 0; i < 10000; i++) {
    const p = path.join(statDir, `f${i}`);
    fs.writeFileSync(p, '');
    paths.push(p);
  }
  const big = path.join(root, 'big');
  const chunk = Buffer.alloc(MiB, 7);
  const fd = fs.openSync(big, 'w');
  for (let i = 0; i < 64; i++) {
    fs.writeSync(fd, chunk);
  }
  fs.closeSync(fd);
  return { statDir, paths, big };
}

async function readOurs(big) {
  const file = await FsReq.open(big, flags.O_RDONLY, 0);
  let total = 0;
  for (;;) {
    const part = await file.read(-1, MiB);
    if (part.byteLength === 0) {
      break;
    }
    total += part.byteLength;
  }
  await file.close();
  return total;
}

function readOursSync(big) {
  const file = FsReq.openSync(big, flags.O_RDONLY, 0);
  let total = 0;
  for (let part; (part = file.readSync(-1, MiB)).byteLength > 0;) {
    total += part.byteLength;
  }
  file.closeSync();
  return total;
}

async function readFileHandle(big) {
  const handle = await fs.promises.open(big, 'r');
  const buffer = Buffer.allocUnsafe(MiB);
  let total = 0;
  for (let n; (n = (await handle.read(buffer, 0, MiB, null)).bytesRead) > 0;) {
    total += n;
  }
  await handle.close();
  return total;
}

function readNodeSync(big) {
  const fd = fs.openSync(big, 'r');
  const buffer = Buffer.allocUnsafe(MiB);
  let total = 0;
  for (let n; (n = fs.readSync(fd, buffer, 0, MiB, null)) > 0;) {
    total += n;
  }
  fs.closeSync(fd);
  return total;
}

async function writeOurs(target, chunk) {
  const file = await FsReq.open(target, flags.O_WRONLY | flags.O_CREAT | flags.O_TRUNC, 0o600);
  for (let i = 0; i < 64; i++) {
    await file.write(chunk, -1);
  }
  await file.close();
}

async function writeFileHandle(target, chunk) {
  const handle = await fs.promises.open(target, 'w');
  for (let i = 0; i < 64; i++) {
    await handle.write(chunk, 0, chunk.length, null);
  }
  await handle.close();
}

const statCallback = (p) => new Promise((resolve, reject) => {
  fs.stat(p, (error, stats) => (error ? reject(error) : resolve(stats)));
});

async function main() {
  const { statDir, paths, big } = setUp();
  const chunk = Buffer.alloc(MiB, 3);
  const target = path.join(root, 'written');
  const copies = Buffer.alloc(MiB);
  const rows = [
    ['stat, 10,000 paths, 64 in flight', () => inFlight(paths, 64, (p) => FsReq.stat(p)), [
      ['fs.promises.stat', () => inFlight(paths, 64, (p) => fs.promises.stat(p))],
      ['callback fs.stat', () => inFlight(paths, 64, statCallback)],
    ]],
    ['statSync, 10,000 paths', () => paths.forEach((p) => FsReq.statSync(p)), [
      ['fs.statSync', () => paths.forEach((p) => fs.statSync(p))],
    ]],
    ['read 64 MiB in 1 MiB chunks', () => readOurs(big), [
      ['FileHandle.read', () => readFileHandle(big)],
      ['fs.readSync', () => readNodeSync(big)],
    ]],
    ['readSync 64 MiB in 1 MiB chunks', () => readOursSync(big), [
      ['fs.readSync', () => readNodeSync(big)],
    ]],
    ['scanDir, 10,000 entries', () => FsReq.scanDir(statDir, 0), [
      ['fs.promises.readdir', () => fs.promises.readdir(statDir)],
    ]],
    ['write 64 MiB in 1 MiB chunks (copied)', () => writeOurs(target, chunk), [
      ['FileHandle.write', () => writeFileHandle(target, chunk)],
      ['64 copies of 1 MiB in JS', () => { for (let i = 0; i < 64; i++) chunk.copy(copies); }],
    ]],
  ];
  console.log('operation'.padEnd(40), 'ours ms'.padStart(9), '  against'.padEnd(28), 'their ms'.padStart(9),
    'ratio'.padStart(7));
  for (const [name, ours, others] of rows) {
    const oursMs = await best(ours);
    for (const [otherName, other] of others) {
      const otherMs = await best(other);
      console.log(name.padEnd(40), oursMs.toFixed(2).padStart(9), `  ${otherName}`.padEnd(28),
        otherMs.toFixed(2).padStart(9), (otherMs / oursMs).toFixed(2).padStart(7));
    }
  }
}

try {
  await keepAliveUntil(main());
} finally {
  fs.rmSync(root, { recursive: true, force: true });
}
