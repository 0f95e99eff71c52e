// Scripts, code caches and messages of the host's engine, reached through the
// add-on's own forwarders.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadModule } from './native_module.mjs';

const addon = loadModule('host');

const kInvalidArg = 'answered 1';

test('the four-argument run gives the value and names the script in stack traces', () => {
  assert.equal(addon.addonRunScript('6 * 7', 'answer.js'), 42);
  assert.throws(() => addon.addonRunScript('void 1;\n(function inner() { throw new Error("deep"); })()', 'named.js'),
    (error) => error instanceof Error && error.message === 'deep' && /at inner \(named\.js:2:\d+\)/.test(error.stack));
  // Without a name the engine's default one is used.
  assert.throws(() => addon.addonRunScript('throw new Error("anon")', null),
    (error) => /evalmachine\.<anonymous>/.test(error.stack));
});

test('the four-argument run passes compile and run exceptions on and refuses non-strings', () => {
  assert.throws(() => addon.addonRunScript('let = = 1', 'bad.js'), SyntaxError);
  assert.throws(() => addon.addonRunScript('throw 17', 'seventeen.js'), (thrown) => thrown === 17);
  assert.throws(() => addon.addonRunScript(17, 'n.js'), /napi_run_script answered 3/);
  assert.throws(() => addon.addonRunScript('1', 17), /napi_run_script answered 3/);
});

test('a compiled script runs, also when it is kept by a script reference', () => {
  assert.deepEqual(addon.addonCompile('[1, 2].map((n) => n * 2)', 'map.js'), { empty: false, result: [2, 4] });
  const kept = addon.addonCompile('"kept " + typeof globalThis', 'kept.js', { byReference: true });
  assert.deepEqual(kept, { empty: false, counts: [2, 1], result: 'kept object' });
  assert.throws(() => addon.addonCompile('1', 'opt.js', { option: 7 }), new RegExp(`napi_compile_script ${kInvalidArg}`));
  assert.throws(() => addon.addonCompile('}', 'broken.js'), SyntaxError);
});

test('a code cache is used only for the source it was made from', () => {
  const source = 'function pick() { return "first"; } pick()';
  const made = addon.addonCompile(source, 'cache.js', { makeCache: true });
  assert.equal(made.result, 'first');
  assert.ok(made.cache.length > 32);

  // The engine alone would take a cache made for another source of the same
  // length and run the old code.
  const sameLength = 'function pick() { return "other"; } pick()';
  assert.equal(sameLength.length, source.length);
  const corrupted = Uint8Array.from(made.cache);
  corrupted[corrupted.length - 1] ^= 0xff;
  corrupted[40] ^= 0xff;
  const cases = [
    { name: 'its own source', source, cache: made.cache, accepted: true, result: 'first' },
    { name: 'another source of the same length', source: sameLength, cache: made.cache, accepted: false, result: 'other' },
    { name: 'damaged engine bytes', source, cache: corrupted, accepted: false, result: 'first' },
    { name: 'the key alone', source, cache: made.cache.subarray(0, 32), accepted: false, result: 'first' },
    { name: 'bytes without a key', source, cache: made.cache.subarray(32), accepted: false, result: 'first' },
    { name: 'no bytes', source, cache: new Uint8Array(0), accepted: false, result: 'first' },
  ];
  for (const c of cases) {
    const run = addon.addonCompile(c.source, 'cache.js', { option: 1, cache: c.cache });
    assert.equal(run.cacheAccepted, c.accepted, c.name);
    assert.equal(run.result, c.result, c.name);
  }
});

test('messages give the place of an exception and its stack', () => {
  const caught = (fn) => {
    try {
      fn();
    } catch (error) {
      return error;
    }
    assert.fail('nothing was thrown');
  };
  const later = addon.addonRunScript('(function later() {\n  return missing.value;\n})', 'later.js');
  const cases = [
    {
      name: 'a syntax error of a compile',
      error: caught(() => addon.addonCompile('const a = 1;\nlet b = (;', 'syntax.js')),
      expected: { line: 2, column: 9, endColumn: 10, sourceLine: 'let b = (;', sourceFile: 'syntax.js' },
    },
    {
      name: 'a throw while running',
      error: caught(() => addon.addonRunScript('void 0;\n  throw new RangeError("far");', 'throws.js')),
      expected: { line: 2, column: 2, endColumn: 3, sourceLine: '  throw new RangeError("far");', sourceFile: 'throws.js' },
    },
    {
      name: 'a throw from a function the script made, after the run',
      error: caught(later),
      expected: { line: 2, column: 2, endColumn: 3, sourceLine: '  return missing.value;', sourceFile: 'later.js' },
    },
  ];
  for (const c of cases) {
    const message = addon.addonMessage(c.error);
    const { stackTrace, ...place } = message;
    assert.deepEqual(place, c.expected, c.name);
    assert.ok(stackTrace.length > 0, c.name);
    for (const frame of stackTrace.split('\n')) {
      assert.match(frame, /^\s+at /, c.name);
    }
  }
  assert.match(addon.addonMessage(caught(later)).stackTrace, /^ {4}at later \(later\.js:2:3\)\n/);
});

test('a value without a place has an empty message, and a hostile stack leaves nothing pending', () => {
  const empty = { line: 0, column: 0, endColumn: 0, sourceLine: '', sourceFile: '', stackTrace: '' };
  const noStack = new Error('x');
  noStack.stack = 12;
  const hostile = Object.defineProperty({}, 'stack', { get() { throw new Error('no'); } });
  for (const value of [42, 'text', null, {}, noStack, hostile]) {
    assert.deepEqual(addon.addonMessage(value), empty);
  }
  // The engine goes on normally after the throwing accessor.
  assert.equal(addon.addonRunScript('1 + 1', 'after.js'), 2);
});

test('an error from code the host did not compile has its place but no source line', () => {
  let error;
  try {
    JSON.parse('{');
  } catch (e) {
    error = e;
  }
  const message = addon.addonMessage(error);
  assert.equal(message.sourceLine, '');
  assert.ok(message.sourceFile.length > 0);
  assert.ok(message.line > 0);
});
