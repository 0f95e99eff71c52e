// Reads and writes on one file object, closed while they are in flight, with other
// files opened at the same time: the closed file's descriptor number must not reach
// them. Imported by fs_close.test.mjs, and run by it as a child process with a large
// libuv pool, where it prints its findings as JSON.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { FsReq, code, flags, freshDir, keepAlive } from './fs_support.mjs';

const chunk = 4096;
const chunks = 16;

// Each round: file A of 'a' bytes gets reads and writes, then its close, then more
// calls; files B of 'b' bytes are opened meanwhile and read. Answers
// what went astray: reads of A that saw other bytes, B files whose bytes changed,
// writes to A that did not land, closes that failed, and calls after the close that did
// not answer EBADF.
export async function closeMidFlight(rounds) {
  const dir = freshDir('midflight');
  const bBytes = Buffer.alloc(chunk * chunks, 'b');
  const found = { strayReads: 0, lostWrites: 0, changedFiles: 0, failedCloses: 0, lateNotEbadf: 0 };
  for (let round = 0; round < rounds; round++) {
    const fileA = path.join(dir, `a${round}`);
    fs.writeFileSync(fileA, Buffer.alloc(chunk * chunks, 'a'));
    const others = Array.from({ length: 8 }, (_, i) => path.join(dir, `b${round}-${i}`));
    others.forEach((file) => fs.writeFileSync(file, bBytes));

    const a = await FsReq.open(fileA, flags.O_RDWR, 0);
    const reads = [];
    const writes = [];
    for (let i = 0; i < chunks; i++) {
      reads.push(a.read(i * chunk, chunk));
      // 'A' over the upper half, which its reads see before or after the write.
      if (i >= chunks / 2) {
        writes.push(a.write(Buffer.alloc(chunk, 'A'), i * chunk));
      }
    }
    // Every other round lets the loop thread start the requests first (a blocking call
    // returns once the loop thread has run the tasks queued with it), so that the close
    // comes while they wait for or run on libuv's workers.
    if (round % 2 === 1) {
      FsReq.statSync(dir);
    }
    const closed = a.close();
    const late = Promise.allSettled([a.read(0, chunk), a.write(Buffer.alloc(chunk, 'X'), 0)]);
    // Opened while A's requests run: without the wait, one takes A's number.
    const opened = others.map((file) => FsReq.open(file, flags.O_RDWR, 0));

    // Handlers on every promise at once: a rejection must not go unhandled while others wait.
    const [readAnswers, writeAnswers] = [Promise.allSettled(reads), Promise.allSettled(writes)];
    for (const [i, answer] of (await readAnswers).entries()) {
      const bytes = answer.status === 'fulfilled' ? Buffer.from(answer.value) : Buffer.alloc(0);
      // The lower half holds 'a' only; the upper half 'a' or 'A'; never B's bytes.
      const fine = (byte) => byte === 0x61 || (i >= chunks / 2 && byte === 0x41);
      if (bytes.length !== chunk || !bytes.every(fine)) {
        found.strayReads++;
      }
    }
    for (const answer of await writeAnswers) {
      if (answer.status !== 'fulfilled' || answer.value !== chunk) {
        found.lostWrites++;
      }
    }
    found.failedCloses += (await closed) === 0 ? 0 : 1;
    for (const answer of await late) {
      found.lateNotEbadf += answer.status === 'rejected' && answer.reason === code('EBADF') ? 0 : 1;
    }
    const files = await Promise.all(opened);
    const otherReads = await Promise.allSettled(files.map((f) => f.read(0, bBytes.length + 1)));
    await Promise.all(files.map((f) => f.close()));

    found.changedFiles += others.filter((file, i) => !fs.readFileSync(file).equals(bBytes)
      || otherReads[i].status !== 'fulfilled' || !Buffer.from(otherReads[i].value).equals(bBytes)).length;
    const half = chunk * chunks / 2;
    const onDisk = fs.readFileSync(fileA);
    if (!onDisk.equals(Buffer.concat([Buffer.alloc(half, 'a'), Buffer.alloc(half, 'A')]))) {
      found.lostWrites++;
    }
  }
  return found;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  await keepAlive(async () => {
    console.log(JSON.stringify(await closeMidFlight(Number(process.argv[2]))));
  });
}
