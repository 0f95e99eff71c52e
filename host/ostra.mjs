// Loads the stand-in host into this Node process and, through it, the add-on.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export const defaultBuildDir = path.join(repoRoot, 'build');

// Paths come from OSTRA_HOST and OSTRA_LIBRARY, or from a build folder.
export function loadOstra({
  buildDir = defaultBuildDir,
  hostPath = process.env.OSTRA_HOST ?? path.join(buildDir, 'host', 'ostra_host.node'),
  libraryPath = process.env.OSTRA_LIBRARY ?? path.join(buildDir, 'entry', 'libostra.so'),
} = {}) {
  const host = require(hostPath);
  const info = host.load(libraryPath);
  // Work posted from another thread just as the loop ran dry still runs.
  process.on('beforeExit', () => host.drainPosted());
  return { host, info };
}
