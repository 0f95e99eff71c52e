// Context groups, scopes, values and the engine-level answers of the host's
// engine, reached through the add-on's own forwarders.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadModule } from './native_module.mjs';

const addon = loadModule('host');

const ok = 0;
const invalidArg = 1;
const genericFailure = 9;
const handleScopeMismatch = 13;

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('scopes nest around Node\'s own handle scopes and close innermost first', () => {
  assert.deepEqual(addon.addonScopes(), {
    group: ok,
    groupScope: ok,
    contextScope: ok,
    openOuter: ok,
    openNode: ok,
    valueInNode: ok,
    closeNode: ok,
    openInner: ok,
    openContextHandles: ok,
    closeOuterTooEarly: handleScopeMismatch,
    closeInnerTooEarly: handleScopeMismatch,
    closeContextHandles: ok,
    closeInnerOtherGroup: invalidArg,
    closeInner: ok,
    closeOuter: ok,
    destroyContextScope: ok,
    destroyGroupScope: ok,
    lowMemory: ok,
    destroyGroup: ok,
    destroyGroupAgain: invalidArg,
    scopeOfDestroyedGroup: invalidArg,
  });
  // The engine is sound afterwards.
  assert.equal(addon.addonRunScript('[..."ab"].length', 'after-scopes.js'), 2);
});

test('what Node cannot give is refused consistently, the rest is done for real', () => {
  const answers = addon.addonEngineAnswers();
  const expected = {
    initialize: genericFailure,
    destroy: genericFailure,
    setPlatformAsInitialized: ok,
    createContextGroup: genericFailure,
    createdGroupIsNull: true,
    createContext: genericFailure,
    createdEnvIsNull: true,
    destroyContext: genericFailure,
    copySecurityTokenToSelf: ok,
    copySecurityTokenToOther: invalidArg,
    envFromSharedContext: genericFailure,
    releaseEnv: genericFailure,
    garbageCollectionForTesting: ok,
    pumpMessageLoop: genericFailure,
    setFlags: ok,
    setFlagsNegativeLength: invalidArg,
    createDebuggerSession: genericFailure,
    createdSessionIsNull: true,
    retainDebuggerSession: invalidArg,
    releaseDebuggerSession: invalidArg,
    debuggerAddContext: invalidArg,
    debuggerRemoveContext: invalidArg,
    executeWorkItem: invalidArg,
    codeCachingSupported: ok,
    codeCaching: true,
    codeGenerationAllowed: ok,
    codeGeneration: true,
    allowAsIs: ok,
    allowOtherwise: genericFailure,
    setExternalData: ok,
    getExternalData: ok,
    externalDataKept: true,
  };
  assert.deepEqual(answers, expected);
  // Node's policy is unchanged by the refused request.
  assert.equal(new Function('return 5')(), 5);
});

test('a persisted template keeps its value until it is destroyed, once', () => {
  const object = { kept: true };
  const values = addon.addonValues(object);
  assert.equal(values.templateStatus, ok);
  assert.equal(values.templateKeepsValue, true);
  assert.equal(values.templateDestroyed, ok);
  assert.equal(values.templateDestroyedAgain, invalidArg);
  // Node keeps references to objects only.
  assert.equal(addon.addonValues('text').templateStatus, invalidArg);
});

test('booleans, empty handles and string references', () => {
  const values = addon.addonValues('text');
  assert.equal(values.yes, true);
  assert.equal(values.no, false);
  assert.equal(values.nullHandleEmpty, true);
  assert.equal(values.valueEmpty, false);
  assert.equal(values.nullScriptEmpty, true);
  assert.equal(values.stringReferenceStatus, ok);
  assert.equal(values.stringBack, 'text');
  // ref from 1 to 2, unref back to 1.
  assert.equal(values.stringCounts, 21);
  // A string reference takes strings only.
  assert.equal(addon.addonValues({}).stringReferenceStatus, 3);
});

test('a created property is an own data property; no setter on the chain runs', () => {
  let setterRan = false;
  const target = Object.create({ set value(v) { setterRan = true; } });
  const values = addon.addonValues(42, target);
  assert.equal(values.propertyStatus, ok);
  assert.equal(setterRan, false);
  assert.deepEqual(Object.getOwnPropertyDescriptor(target, 'value'),
    { value: 42, writable: true, enumerable: true, configurable: true });
});

test('the eight-argument typed-array query gives the view\'s size in bytes', () => {
  const buffer = new ArrayBuffer(64);
  const cases = [
    [new Uint8Array(buffer, 3, 5), 1, 5, 3, 5],
    [new Int16Array(buffer, 2, 4), 3, 4, 2, 8],
    [new Uint32Array(buffer, 4, 3), 6, 3, 4, 12],
    [new Float64Array(buffer, 8, 3), 8, 3, 8, 24],
    [new BigUint64Array(buffer), 10, 8, 0, 64],
    [new Uint8ClampedArray(0), 2, 0, 0, 0],
  ];
  for (const [view, type, length, byteOffset, byteLength] of cases) {
    const info = addon.addonTypedArrayInfo(view);
    assert.deepEqual({ type: info.type, length: info.length, byteOffset: info.byteOffset, byteLength: info.byteLength },
      { type, length, byteOffset, byteLength }, view.constructor.name);
    assert.equal(info.byteLength, view.byteLength);
    assert.equal(info.buffer, view.buffer);
    assert.equal(info.dataAtOffset, true);
  }
  assert.throws(() => addon.addonTypedArrayInfo(new DataView(buffer)), /answered 1/);
});

test('a reference with a finaliser calls it once its value is collected, not before', async () => {
  const kept = {};
  addon.addonWatch(kept, 1);
  (() => addon.addonWatch({ garbage: true }, 0))();
  const before = addon.addonCollect();
  await settle();
  assert.equal(addon.addonCollect(), before + 1);
  await settle();
  assert.equal(addon.addonCollect(), before + 1);
  assert.ok(kept);
  // Node keeps references to objects only.
  assert.throws(() => addon.addonWatch(5, 0), /answered 1/);
});

test('a Node started without code generation from strings is reported as such', async () => {
  const { spawnSync } = await import('node:child_process');
  const modules = new URL('./native_module.mjs', import.meta.url).href;
  const script = `
    import { loadModule } from ${JSON.stringify(modules)};
    const a = loadModule('host').addonEngineAnswers();
    console.log(JSON.stringify([a.codeGeneration, a.allowAsIs, a.allowOtherwise]));`;
  const child = spawnSync(process.execPath,
    ['--disallow-code-generation-from-strings', '--input-type=module', '-e', script],
    { encoding: 'utf8' });
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout.trim()), [false, ok, genericFailure]);
});
