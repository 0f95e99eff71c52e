// The main job: loads the add-on into Node the way the host application does,
// calls its Init, and runs a program with what Init published.
//
//   node host/run.mjs [build folder] [program.mjs]
//
// The program's default export is called with the published objects
// ({ Ostra, ... }); Node is kept alive until the promise it returns has
// settled. Without a program, the bundled example below runs.
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { keepAliveUntil, loadOstra } from './ostra.mjs';

// The whole road in a temporary directory.
async function example({ Ostra, TextEncoding }) {
  const { FsReq, errorCodes, flags } = Ostra;
  const describe = (code) => errorCodes.find((row) => row.value === code)?.description ?? `code ${code}`;
  const dir = path.join(os.tmpdir(), `ostra-example-${process.pid}`);
  const file = path.join(dir, 'greeting.txt');
  const copy = path.join(dir, 'copy.txt');
  const renamed = path.join(dir, 'renamed.txt');

  console.log(`mkdir ${dir}: ${await FsReq.mkdir(dir, 0o755)}`);
  const handle = await FsReq.open(file, flags.O_CREAT | flags.O_WRONLY | flags.O_TRUNC, 0o644);
  const text = 'Hello from Ostra.\n';
  console.log(`write: ${await handle.write(new TextEncoder().encode(text), 0)} bytes`);
  console.log(`close: ${await handle.close()}`);

  const reader = FsReq.openSync(file, flags.O_RDONLY, 0);
  const bytes = await reader.read(0, 1024);
  console.log(`read back: ${JSON.stringify(new TextDecoder().decode(bytes))}`);
  reader.closeSync();

  const stats = await FsReq.stat(file);
  console.log(`stat: size ${stats.size}, isFile ${stats.isFile()}, isDirectory ${stats.isDirectory()}, ` +
    `mtime ${new Date(stats.mtime).toISOString()}, mode ${(stats.mode & 0o777).toString(8)}`);

  console.log(`copyFile: ${await FsReq.copyFile(file, copy, 0)}`);
  try {
    await FsReq.copyFile(file, copy, flags.O_COPYFILE_EXCL);
  } catch (code) {
    console.log(`copyFile with O_COPYFILE_EXCL: ${code} (${describe(code)})`);
  }
  console.log(`rename: ${await FsReq.rename(copy, renamed)}`);
  console.log(`scanDir: ${JSON.stringify(await FsReq.scanDir(dir, 0))}`);

  try {
    await FsReq.rmdir(dir);
  } catch (code) {
    console.log(`rmdir of the full directory: ${code} (${describe(code)})`);
  }
  try {
    FsReq.statSync(path.join(dir, 'missing.txt'));
  } catch (code) {
    console.log(`statSync of a missing file: ${code} (${describe(code)})`);
  }

  console.log(`unlink: ${await FsReq.unlink(file)} ${await FsReq.unlink(renamed)}`);
  console.log(`rmdir: ${await FsReq.rmdir(dir)}`);

  const sjis = TextEncoding.encodeBuffer('東京 2026', 'shift_jis');
  console.log(`TextEncoding: shift_jis bytes ${Buffer.from(sjis).toString('hex')}, ` +
    `decoded ${JSON.stringify(TextEncoding.decodeBuffer(sjis, 'Shift_JIS'))}`);
}

const [buildDir, programPath] = process.argv.slice(2);
const { host, info } = loadOstra(buildDir ? { buildDir: path.resolve(buildDir) } : {});
if (!info.preInit) {
  console.error('PreInit answered false');
  process.exit(1);
}
const published = host.init();
const program = programPath
  ? (await import(pathToFileURL(path.resolve(programPath)).href)).default
  : example;
if (typeof program !== 'function') {
  console.error(`${programPath} has no default export to run`);
  process.exit(1);
}
try {
  await keepAliveUntil(Promise.resolve().then(() => program(published)));
} catch (error) {
  console.error('The program failed:', error);
  process.exitCode = 1;
}
