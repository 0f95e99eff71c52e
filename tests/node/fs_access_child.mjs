// Run by fs_access.test.mjs as an unprivileged user: acts inside a directory it
// may not enter and prints what each side said (a code, or what came back instead).
import fs from 'node:fs';

import { FsReq, flags, keepAlive, nodeErrno, rejection, thrown } from './fs_support.mjs';

const dir = process.argv[2];
const inside = `${dir}/f`;

await keepAlive(async () => {
  console.log(JSON.stringify({
    uid: process.getuid(),
    open: await rejection(FsReq.open(inside, flags.O_RDONLY, 0)),
    openSync: thrown(() => FsReq.openSync(inside, flags.O_RDONLY, 0)),
    stat: await rejection(FsReq.stat(inside)),
    statSync: thrown(() => FsReq.statSync(inside)),
    mkdir: await rejection(FsReq.mkdir(`${dir}/sub`, 0o755)),
    mkdirSync: thrown(() => FsReq.mkdirSync(`${dir}/sub`, 0o755)),
    scanDir: await rejection(FsReq.scanDir(dir, 0)),
    nodeOpen: nodeErrno(() => fs.openSync(inside, 'r')),
    nodeStat: nodeErrno(() => fs.statSync(inside)),
    nodeMkdir: nodeErrno(() => fs.mkdirSync(`${dir}/sub`)),
  }));
});
