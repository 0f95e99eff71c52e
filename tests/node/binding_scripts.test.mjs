// Script running, calls of JavaScript functions and exception reports inside
// real Node.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import vm from 'node:vm';

import { loadModule } from './native_module.mjs';

const m = loadModule('binding_scripts');

const errorWith = (message) => (value) => value instanceof Error && value.message === message;

test('results and exception records of the four-argument runScript', () => {
  const cases = [
    // [source, resource name, what the record holds]
    ['6 * 7', 'answer.js', { result: 42 }],
    ['undefined', 'nothing.js', { result: undefined }],
    ['let = ;', 'bad.js', { parser: true, file: 'bad.js', line: 1, sourceLine: 'let = ;' }],
    ['\n  throw new Error("boom")', 'thrower.js',
      { file: 'thrower.js', line: 2, column: 2, sourceLine: '  throw new Error("boom")' }],
    ['function f() {\n  return missing;\n}\nf()', 'ref.js',
      { file: 'ref.js', line: 2, column: 2, sourceLine: '  return missing;' }],
    ['throw new Error("named")', null, { file: 'unknown script', line: 1 }],
    ['throw new Error("named")', undefined, { file: 'unknown script', line: 1 }],
  ];
  for (const [source, name, expected] of cases) {
    const { record } = m.run(source, name, {});
    if ('result' in expected) {
      assert.deepEqual(record, {
        result: expected.result, exception: undefined, messageSource: undefined,
        hasCaught: false, isParserError: false,
      }, source);
      continue;
    }
    assert.equal(record.hasCaught, true, source);
    assert.equal(record.isParserError, expected.parser ?? false, source);
    assert.ok(record.exception instanceof (expected.parser ? SyntaxError : Error), source);
    const where = record.messageSource;
    assert.equal(where.sourceFile, expected.file, source);
    assert.equal(where.line, expected.line, source);
    if ('column' in expected) {
      assert.equal(where.column, expected.column, source);
    }
    if ('sourceLine' in expected) {
      // Each text comes through whole, the last character included.
      assert.equal(where.sourceLine, expected.sourceLine, source);
    }
    assert.equal(record.result, undefined);
  }
});

test('arguments that are not strings', () => {
  const cases = [
    [42, 'x.js', 'Invalid source type. Expected string.'],
    [42, 5, 'Invalid source type. Expected string.'],
    [{}, 'x.js', 'Invalid source type. Expected string.'],
    ['1', 5, 'Invalid resourceName type. Expected string.'],
    ['1', {}, 'Invalid resourceName type. Expected string.'],
  ];
  for (const [source, name, message] of cases) {
    const { record } = m.run(source, name, {});
    assert.ok(errorWith(message)(record.exception), `${source}, ${name}`);
    assert.deepEqual({ ...record, exception: undefined }, {
      result: undefined, exception: undefined, messageSource: undefined,
      hasCaught: true, isParserError: false,
    });
  }
});

test('a run that fails without an exception is reported as failed, not as undefined', () => {
  const run = vm.Script.prototype.runInThisContext;
  vm.Script.prototype.runInThisContext = 42;
  let record;
  try {
    ({ record } = m.run('1 + 1', 'broken.js', {}));
  } finally {
    vm.Script.prototype.runInThisContext = run;
  }
  assert.equal(record.hasCaught, true);
  assert.ok(errorWith('Failed to execute script.')(record.exception));
  assert.equal(record.messageSource, undefined);
  assert.equal(m.run('1 + 1', 'working.js', {}).record.result, 2);
});

test('a record reused after a failed compile keeps isParserError', () => {
  assert.deepEqual(m.newRecord(), {
    result: undefined, exception: undefined, messageSource: undefined,
    hasCaught: false, isParserError: false,
  });
  assert.deepEqual(m.reuse('let = ;', '5'), {
    result: 5, exception: undefined, messageSource: undefined,
    hasCaught: false, isParserError: true,
  });
});

test('the other runScript forms give the value, or undefined and a log line', () => {
  for (const run of [m.runValues, (s, n) => m.runText(s, n, false), (s, n) => m.runText(s, n, true)]) {
    m.takeLog();
    assert.equal(run('6 * 7', 'forms.js'), 42);
    assert.equal(run('undefined', 'forms.js'), undefined);
    assert.equal(run('throw new Error("x")', 'forms.js'), undefined);
    assert.equal(run('let = ;', 'forms.js'), undefined);
    const errors = m.takeLog().filter((line) => line.startsWith('Error|[general] Uncaught JS Exception:'));
    assert.equal(errors.length, 2);
  }
  assert.equal(m.runText('"\u00e9" + "\u{1F600}"', 'r\u00e9sum\u00e9.js', true), '\u00e9\u{1F600}');
});

test('an uncaught exception is logged with its place, its source line and a caret', () => {
  m.takeLog();
  m.run('var a = 1;\n  nope();', 'caret.js', { logRuntime: true });
  const [debug, error] = m.takeLog();
  // The debug line comes first: the source line one character in, and the
  // caret under the column (2) counted from 0.
  assert.equal(debug, 'Debug|[general] \n   nope();\n   ^\n');
  // The exception's own text first; its frames are in the place's text.
  assert.ok(error.startsWith('Error|[general] Uncaught JS Exception: ReferenceError: nope is not defined\n' +
    'caret.js:2:2\n    at caret.js:2:3\n'), error);
  assert.ok(error.endsWith('\n\n'));

  // A compile failure is logged when asked, a runtime one is not unless asked.
  m.run('let = ;', 'quiet.js', { logRuntime: true });
  assert.deepEqual(m.takeLog(), []);
  m.run('let = ;', 'loud.js', { logCompile: true });
  assert.equal(m.takeLog().length, 2);
  m.run('throw new Error("q")', 'quiet.js', { logCompile: true });
  assert.deepEqual(m.takeLog(), []);
});

test('listeners receive the uncaught exception in JavaScript form, and may claim it', () => {
  m.takeLog();
  m.listen(true);
  m.run('\nmissing()', 'listened.js', { logRuntime: true });
  m.call('plain', () => {
    throw 7;
  }, undefined);
  const events = m.unlisten();
  assert.deepEqual(m.takeLog(), [], 'a claimed exception is not logged');
  assert.equal(events.length, 2);
  assert.ok(events[0].exception instanceof ReferenceError);
  assert.deepEqual({ ...events[0].messageSource, stackTrace: undefined }, {
    sourceLine: 'missing()', sourceFile: 'listened.js', stackTrace: undefined, line: 2, column: 0,
  });
  assert.equal(events[0].isParserError, false);
  assert.deepEqual(Object.keys(events[0]), ['exception', 'messageSource', 'isParserError']);
  assert.equal(events[1].exception, 7);

  m.listen(false);
  m.run('missing()', 'unclaimed.js', { logRuntime: true });
  assert.equal(m.unlisten().length, 1);
  assert.equal(m.takeLog().length, 2);
});

test('callAsFunction in its three forms', () => {
  const self = { base: 10 };
  function add(a, b) {
    return this.base + a + b;
  }
  const thrower = () => {
    throw new Error('thrown');
  };
  m.takeLog();
  assert.equal(m.call('plain', add, self, 1, 2), 13);
  assert.equal(m.call('plain', thrower, undefined), undefined);
  assert.equal(m.call('plain', null, undefined), undefined);
  assert.equal(m.call('plain', 'not a function', undefined), undefined);
  assert.equal(m.takeLog().length, 1, 'only the thrown exception is logged');

  assert.deepEqual(m.call('slot', add, self, 1, 2), { result: 13, exception: undefined });
  const quiet = m.call('slot', thrower, undefined);
  assert.equal(quiet.result, undefined);
  assert.ok(errorWith('thrown')(quiet.exception));
  assert.deepEqual(m.takeLog(), []);
  assert.ok(errorWith('thrown')(m.call('slotLog', thrower, undefined).exception));
  assert.equal(m.takeLog().length, 1);
  assert.deepEqual(m.call('slot', null, undefined), { result: undefined, exception: undefined });

  assert.equal(m.call('record', add, self, 2, 3).result, 15);
  const failed = m.call('record', thrower, undefined);
  assert.equal(failed.hasCaught, true);
  assert.ok(errorWith('thrown')(failed.exception));
  assert.equal(failed.messageSource, undefined);
  assert.equal(m.takeLog().length, 1);
  const invalid = m.call('record', null, undefined);
  assert.ok(errorWith('Invalid function')(invalid.exception));

  const made = m.call('enable', () => new Function('return 5')(), undefined);
  assert.deepEqual(made, { result: 5, exception: undefined });
});

test('compiled scripts kept under a key run again without compiling', () => {
  const delegate = { mode: 0 };
  const first = m.run('"first"', 'kept.js', { key: ['scope', 'kept'], keep: true, delegate });
  assert.equal(first.record.result, 'first');
  assert.deepEqual(first.delegate.requests, ['scope/kept']);
  // Another source under the same key: the kept script runs, nobody is asked.
  const again = m.run('"second"', 'kept.js', { key: ['scope', 'kept'], keep: true, delegate });
  assert.equal(again.record.result, 'first');
  assert.deepEqual(again.delegate, { requests: [], stores: [] });
  // Without a valid key the delegate is never asked and nothing is kept.
  for (const key of [undefined, ['', 'kept'], ['scope', '']]) {
    const run = m.run('"third"', 'kept.js', { key, keep: true, delegate });
    assert.equal(run.record.result, 'third');
    assert.deepEqual(run.delegate, { requests: [], stores: [] });
  }
});

test('code cache is generated after the run, used, and rejected bytes are reported', () => {
  const key = ['scope', 'cache'];
  const made = m.run('1 + 1', 'cache.js', { key, delegate: { mode: 1 } });
  assert.equal(made.record.result, 2);
  assert.equal(made.delegate.stores.length, 1);
  assert.ok(made.delegate.stores[0].size > 0);
  assert.equal(m.run('1 + 1', 'cache.js', { key, delegate: { mode: 1, compileMode: 1 } })
    .delegate.stores.length, 1);

  m.takeLog();
  const used = m.run('1 + 1', 'cache.js', { key, delegate: { mode: 2, bytes: 'stored' } });
  assert.equal(used.record.result, 2);
  assert.deepEqual(used.delegate.stores, []);
  assert.deepEqual(m.takeLog(), []);

  const rejected = m.run('1 + 1', 'cache.js', { key, delegate: { mode: 2, bytes: new Uint8Array([1, 2, 3]) } });
  assert.equal(rejected.record.result, 2);
  assert.deepEqual(rejected.delegate.stores, [{ key: 'scope/cache', size: null }]);
  assert.deepEqual(m.takeLog(), ['Verbose|[general] Code cache was rejected for cache.js']);

  // A failed compile frees the bytes it was handed too (the sanitizer build
  // sees a leak otherwise) and runs no caching step.
  const failed = m.run('let = ;', 'cache.js', { key, delegate: { mode: 2, bytes: 'stored' } });
  assert.equal(failed.record.isParserError, true);
  assert.deepEqual(failed.delegate.stores, []);
});

test('the exception line carries the exception\'s own text whenever it has one', () => {
  const cases = [
    // [what the script throws, how the line's text begins after the label]
    ['new TypeError("bad type")', 'TypeError: bad type\n'],
    ['"a thrown string"', 'a thrown string\n'],
    ['42', '42\n'],
    ['12345678901234567890n', '12345678901234567890\n'],
    ['false', 'false\n'],
    ['null', 'null\n'],
    ['Symbol("sym")', 'Symbol(sym)\n'],
    ['({ message: "only a message" })', 'only a message\n'],
    ['({ get stack() { throw new Error("no stack"); }, message: "the message" })', 'the message\n'],
    ['undefined', '\n'],
    ['({})', '\n'],
  ];
  for (const [thrown, text] of cases) {
    m.takeLog();
    m.run(`throw ${thrown}`, 'thrown.js', { logRuntime: true });
    const errors = m.takeLog().filter((line) => line.startsWith('Error|'));
    assert.equal(errors.length, 1, thrown);
    // Then the place, as the engine knows it (a primitive carries none).
    assert.ok(errors[0].startsWith(`Error|[general] Uncaught JS Exception: ${text}`),
      `${thrown}: ${JSON.stringify(errors[0])}`);
  }
});
