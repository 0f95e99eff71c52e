// Arguments whose conversion throws, at every published function that converts
// one: the call throws that exception at once (the promise forms too, as a
// JavaScript function whose argument coercion throws), the native side does
// nothing, and nothing is logged.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { childErrors } from './child_support.mjs';
import { FsReq, code, flags, freshDir, fsTest, openDescriptors, published, rejection } from './fs_support.mjs';

const { encodeBuffer, decodeBuffer } = published.TextEncoding;

const marker = new Error('thrown by a conversion');
// [what, value, the exception expected: a class for a TypeError of the engine's, or the value]
const throwing = {
  text: [
    ['a symbol', Symbol('s'), TypeError],
    ['toString throwing', { toString() { throw marker; } }, marker],
    ['toPrimitive throwing', { [Symbol.toPrimitive]() { throw marker; } }, marker],
    ['null thrown', { toString() { throw null; } }, null],
  ],
  number: [
    ['a symbol', Symbol('s'), TypeError],
    ['a BigInt', 10n, TypeError],
    ['valueOf throwing', { valueOf() { throw marker; } }, marker],
    ['toPrimitive throwing', { [Symbol.toPrimitive]() { throw marker; } }, marker],
    ['undefined thrown', { valueOf() { throw undefined; } }, undefined],
  ],
};

const dir = freshDir('throwing');
const existing = path.join(dir, 'existing');
const sub = path.join(dir, 'sub');
fs.writeFileSync(existing, 'keep');
fs.mkdirSync(sub);
const snapshot = () => ({
  entries: fs.readdirSync(dir).sort(),
  content: fs.readFileSync(existing, 'latin1'),
  descriptors: openDescriptors(dir),
});

// [name, a full argument list whose call would leave a trace, the kind of each argument]
// (null: bytes, not converted).
const functions = (file) => [
  ['open', [existing, flags.O_RDWR, 0], ['text', 'number', 'number']],
  ['scanDir', [dir, 0], ['text', 'number']],
  ['unlink', [existing], ['text']],
  ['mkdir', [path.join(dir, 'made'), 0o755], ['text', 'number']],
  ['rename', [existing, path.join(dir, 'renamed')], ['text', 'text']],
  ['stat', [existing], ['text']],
  ['rmdir', [sub], ['text']],
  ['copyFile', [existing, path.join(dir, 'copy'), 0], ['text', 'text', 'number']],
].flatMap(([name, args, kinds]) => [[FsReq, name, args, kinds], [FsReq, `${name}Sync`, args, kinds]])
  .concat([
    [file, 'read', [0, 4], ['number', 'number']],
    [file, 'readSync', [0, 4], ['number', 'number']],
    [file, 'write', [Buffer.from('XXXX'), 0], [null, 'number']],
    [file, 'writeSync', [Buffer.from('XXXX'), 0], [null, 'number']],
    [published.TextEncoding, 'encodeBuffer', ['text', 'utf-8'], ['text', 'text']],
    [published.TextEncoding, 'decodeBuffer', [Buffer.from('61', 'hex'), 'utf-8'], [null, 'text']],
  ]);

fsTest('an argument whose conversion throws: the call throws it and does nothing', async () => {
  const file = await FsReq.open(existing, flags.O_RDWR, 0);
  const before = snapshot();
  for (const [target, name, args, kinds] of functions(file)) {
    kinds.forEach((kind, index) => {
      for (const [what, value, expected] of throwing[kind] ?? []) {
        const call = [...args];
        call[index] = value;
        // The arguments after it are not converted.
        let later = false;
        for (let i = index + 1; i < call.length; i++) {
          if (kinds[i] !== null) {
            call[i] = { [Symbol.toPrimitive]: () => { later = true; return args[i]; } };
          }
        }
        const label = `${name} argument ${index}: ${what}`;
        let caught = 'nothing thrown';
        try {
          target[name](...call);
        } catch (error) {
          caught = { error };
        }
        assert.notEqual(caught, 'nothing thrown', label);
        if (typeof expected === 'function') {
          assert.ok(caught.error instanceof expected, `${label}: ${caught.error}`);
        } else {
          assert.equal(caught.error, expected, label);
        }
        assert.equal(later, false, `${label}: a later argument was converted`);
      }
    });
  }
  // Whatever a call that went ahead would have queued has settled by now.
  assert.equal((await FsReq.stat(existing)).size, 4);
  assert.deepEqual(snapshot(), before);
  assert.equal(await file.close(), 0);
});

fsTest('conversions that do not throw keep their results', async () => {
  // A BigInt as text is its digits (here a path relative to the working directory).
  assert.equal(await rejection(FsReq.stat(10n)), code('ENOENT'));
  assert.equal(await rejection(FsReq.stat(undefined)), code('ENOENT'));
  const file = FsReq.openSync(existing, '2', null);  // "2" is O_RDWR, null is 0
  assert.equal(Buffer.from(file.readSync('1', '2')).toString(), 'ee');
  assert.equal(file.closeSync(), 0);
  assert.equal(Buffer.from(encodeBuffer(10n, 'utf-8')).toString(), '10');
  assert.equal(decodeBuffer(Buffer.from('61', 'hex'), { toString: () => 'utf-8' }), 'a');
});

const childMode = process.env.OSTRA_THROWING_ARGUMENTS_CHILD === '1';
test('no exception of those conversions reaches the log', { skip: childMode }, () => {
  // The table again in a process of its own, whose standard error is the log.
  const self = fileURLToPath(import.meta.url);
  // Without the parent runner's channel, so that the child reports as a program of its own.
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  const result = spawnSync(process.execPath, ['--test-reporter=tap', '--test-name-pattern=does nothing', self], {
    encoding: 'utf8',
    env: { ...env, OSTRA_THROWING_ARGUMENTS_CHILD: '1' },
    timeout: 120000,
  });
  assert.equal(result.status, 0, `${result.stdout.slice(-2000)}\n${childErrors(result)}`);
  assert.match(result.stdout, /# pass 1\b/);
  assert.doesNotMatch(result.stderr, /Uncaught JS Exception/);
});
