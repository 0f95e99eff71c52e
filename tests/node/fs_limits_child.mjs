// Run by fs_limits.test.mjs under a lowered descriptor limit: opens files
// until the process runs out of descriptors and prints what each side said.
import fs from 'node:fs';

import { FsReq, flags, keepAlive } from './fs_support.mjs';

await keepAlive(async () => {
  // Every native method is called once first: UndefinedBehaviorSanitizer checks a
  // type on its first call through a pipe, which cannot be made without a free
  // descriptor, and then remembers it.
  await (await FsReq.open('/dev/null', flags.O_RDONLY, 0)).close();
  FsReq.openSync('/dev/null', flags.O_RDONLY, 0).closeSync();
  const files = [];
  let asyncCode;
  for (let i = 0; i < 100000 && asyncCode === undefined; i++) {
    try {
      files.push(await FsReq.open('/dev/null', flags.O_RDONLY, 0));
    } catch (code) {
      asyncCode = code;
    }
  }
  let syncCode;
  try {
    FsReq.openSync('/dev/null', flags.O_RDONLY, 0);
  } catch (code) {
    syncCode = code;
  }
  let nodeErrno;
  try {
    fs.openSync('/dev/null', 'r');
  } catch (error) {
    nodeErrno = error.errno;
  }
  // One descriptor freed is one open that works again.
  const closed = await files.pop().close();
  const reopened = await FsReq.open('/dev/null', flags.O_RDONLY, 0);
  const closes = await Promise.all([reopened, ...files].map((f) => f.close()));
  console.log(JSON.stringify({
    opened: files.length + 1, asyncCode, syncCode, nodeErrno, closed,
    allClosed: closes.every((c) => c === 0),
  }));
});
