// Run by worker_teardown.test.mjs with UV_THREADPOOL_SIZE=4 as
//   node entry_worker_teardown_child.mjs REQUESTS MODE
// A worker loads the add-on, puts REQUESTS stats (and a read every thousand)
// in flight and is terminated. MODE "refused": the stats queue behind opens of
// FIFOs that block libuv's four threads until the worker has gone, so every
// settlement comes after its environment and is refused. MODE "running": the
// worker is terminated while its settlements are being run. Prints { code }.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { Worker } from 'node:worker_threads';

import { ostraPaths } from '../../host/ostra.mjs';

// Loaded here too, so that the host stays loaded (with the handles libuv
// still closes for it) once the worker that uses it is gone.
createRequire(import.meta.url)(ostraPaths().hostPath);

const loader = JSON.stringify(new URL('../../host/ostra.mjs', import.meta.url).href);
const requests = Number(process.argv[2]);
const blocked = process.argv[3] === 'refused';
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ostra-worker-'));
const fifos = [0, 1, 2, 3].map((i) => path.join(dir, `fifo-${i}`));
for (const fifo of fifos) {
  execFileSync('mkfifo', [fifo]);
}

const worker = new Worker(`
  const { parentPort } = require('node:worker_threads');
  import(${loader}).then(async ({ loadOstra }) => {
    const { host } = loadOstra();
    const { FsReq, flags } = host.init().Ostra;
    const ignore = () => {};
    const file = FsReq.openSync('/proc/self/stat', flags.O_RDONLY, 0);
    for (const fifo of ${JSON.stringify(blocked ? fifos : [])}) {
      FsReq.open(fifo, flags.O_RDONLY, 0).then(ignore, ignore);
    }
    // The opens reach libuv's threads before anything queues behind them.
    await new Promise((resolve) => setTimeout(resolve, ${blocked ? 1000 : 0}));
    for (let i = 0; i < ${requests}; i++) {
      FsReq.stat('/').then(ignore, ignore);
      if (i % 1000 === 0) {
        file.read(0, 64).then(ignore, ignore);
      }
    }
    parentPort.postMessage('busy');
    setInterval(() => {}, 1000);
  });`, { eval: true });
worker.once('message', () => setTimeout(() => worker.terminate(), blocked ? 0 : 5));
worker.on('exit', (code) => {
  // Each open for writing meets the library's open waiting on the other end.
  for (const fifo of blocked ? fifos : []) {
    fs.closeSync(fs.openSync(fifo, 'w'));
  }
  // The refused settlements come while the queue drains; the process then
  // ends by itself.
  setTimeout(() => {
    fs.rmSync(dir, { recursive: true, force: true });
    console.log(JSON.stringify({ code }));
  }, 3000);
});
