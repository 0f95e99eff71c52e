// The main job: loads the add-on into Node the way the host application does
// and reports what it answered.
import { loadOstra } from './ostra.mjs';

const { info } = loadOstra({ buildDir: process.argv[2] });
console.log(`PreInit answered ${info.preInit}`);
console.log(`The host supplied ${info.supplied} of the ${info.total} Node-API functions`);
console.log(`The add-on runs its own libuv ${info.uvVersion} (Node's is ${process.versions.uv})`);
