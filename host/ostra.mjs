// Loads the stand-in host into this Node process and, through it, the add-on.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export const defaultBuildDir = path.join(repoRoot, 'build');

// Paths come from OSTRA_HOST and OSTRA_LIBRARY, or from a build folder.
export function ostraPaths({
  buildDir = defaultBuildDir,
  hostPath = process.env.OSTRA_HOST ?? path.join(buildDir, 'host', 'ostra_host.node'),
  libraryPath = process.env.OSTRA_LIBRARY ?? path.join(buildDir, 'entry', 'libostra.so'),
} = {}) {
  return { hostPath, libraryPath };
}

export function loadOstra(options) {
  const { hostPath, libraryPath } = ostraPaths(options);
  const host = require(hostPath);
  const info = host.load(libraryPath);
  // A last resort for work posted in the instant the loop ran dry; nothing
  // relies on it running before other beforeExit listeners.
  process.on('beforeExit', () => host.drainPosted());
  return { host, info };
}

// Awaits promise with Node's loop held open: work the add-on has in flight on
// its own threads is invisible to the loop until it has been posted.
export async function keepAliveUntil(promise) {
  const hold = setInterval(() => {}, 2 ** 30);
  try {
    return await promise;
  } finally {
    clearInterval(hold);
  }
}
