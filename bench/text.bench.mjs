// TextEncoding's decodeBuffer and encodeBuffer against peers, in one Node process:
// TextDecoder and TextEncoder for utf-8, iconv-lite for shift_jis, windows-1252 and gb18030,
// each at about 1 KiB and 1 MiB of encoded bytes. Prints times per call and the speed ratio
// (peer time / our time: above 1 is faster than the peer).
//
//   node bench/text.bench.mjs [build folder]
//
// iconv-lite comes from bench/package.json, installed by scripts/setup.sh. The object is made
// by the text-encoding test module, the way the add-on's entry point makes it.
import { createRequire } from 'node:module';
import path from 'node:path';

import { defaultBuildDir, loadOstra } from '../host/ostra.mjs';
import { measure } from './bench_support.mjs';

const require = createRequire(import.meta.url);
const iconv = require('iconv-lite');

const buildDir = path.resolve(process.argv[2] ?? defaultBuildDir);
const { host } = loadOstra({ buildDir });
const module = host.loadModule(
  path.join(buildDir, 'tests', 'native', 'libostra_test_text_encoding.so'), 'ostraTestModuleInit');
const { encodeBuffer, decodeBuffer } = module.textEncoding();

// Prose of each charset's own script with ASCII in between, as such files are, and plain
// ASCII for utf-8.
const samples = [
  ['utf-8', 'ascii', 'The quick brown fox jumps over the lazy dog; 0123456789. '],
  ['utf-8', 'mixed', 'The quick brown fox — Grüße aus Köln, 東京の天気は晴れ, ¡olé! '],
  ['shift_jis', '', '吾輩は猫である。名前はまだ無い。Tokyo 2024 ｶﾀｶﾅ、どこで生れたかとんと見当がつかぬ。'],
  ['windows-1252', '', 'Café “quoted” naïve — €5 for the smörgåsbord, s’il vous plaît. '],
  ['gb18030', '', '中文文本的编码测试，包括标点符号。GB18030 与 Unicode 一一对应。'],
];

function textOfSize(name, unit, bytes) {
  const unitBytes = Buffer.from(encodeBuffer(unit, name)).length;
  return unit.repeat(Math.max(1, Math.round(bytes / unitBytes)));
}

const loop = (call) => (calls) => {
  let sink = 0;
  for (let i = 0; i < calls; i++) {
    sink += call().length ?? 0;
  }
  return sink;
};

const rows = [];
for (const [name, kind, unit] of samples) {
  for (const [label, size, calls] of [['1 KiB', 1024, 20_000], ['1 MiB', 1 << 20, 40]]) {
    const text = textOfSize(name, unit, size);
    const bytes = new Uint8Array(encodeBuffer(text, name));
    const buffer = Buffer.from(bytes);
    let peer;
    if (name === 'utf-8') {
      const decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
      const encoder = new TextEncoder();
      peer = { what: 'TextDecoder/TextEncoder', decode: () => decoder.decode(bytes), encode: () => encoder.encode(text) };
    } else {
      peer = { what: 'iconv-lite', decode: () => iconv.decode(buffer, name), encode: () => iconv.encode(text, name) };
    }
    if (peer.decode() !== text || decodeBuffer(bytes, name) !== text ||
        !Buffer.from(peer.encode()).equals(buffer)) {
      throw new Error(`${name}: the peer and TextEncoding disagree on the sample`);
    }
    const cases = [
      ['decodeBuffer', loop(() => decodeBuffer(bytes, name)), loop(peer.decode)],
      ['encodeBuffer', loop(() => encodeBuffer(text, name).byteLength), loop(peer.encode)],
    ];
    for (const [operation, ours, theirs] of cases) {
      ours(calls / 10);
      theirs(calls / 10);
      const ourNs = measure(ours, calls);
      const peerNs = measure(theirs, calls);
      rows.push([`${operation} ${name}${kind ? ` ${kind}` : ''} ${label}`, bytes.length, ourNs, peerNs, peer.what]);
    }
  }
}

console.log('operation'.padEnd(40), 'bytes'.padStart(8), 'ours µs'.padStart(10), 'peer µs'.padStart(10),
  'ratio'.padStart(7), ' peer');
for (const [operation, size, ourNs, peerNs, what] of rows) {
  console.log(operation.padEnd(40), String(size).padStart(8), (ourNs / 1000).toFixed(2).padStart(10),
    (peerNs / 1000).toFixed(2).padStart(10), `${(peerNs / ourNs).toFixed(2)}×`.padStart(7), ` ${what}`);
}
