// Classes, templates and private native pointers of the host's engine,
// reached through the add-on's own forwarders.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { loadModule } from './native_module.mjs';

const addon = loadModule('host');

const Base = addon.addonDefineClass('Base', null, false);
const Derived = addon.addonDefineClass('Derived', Base, false);
const Callable = addon.addonDefineClass('Callable', null, true);

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('a class is named by its text even when the length counts the NUL', () => {
  assert.equal(Base.name, 'Base');
  assert.equal(Derived.name, 'Derived');
});

test('instances from a template carry the class prototype and skip the constructor', () => {
  const base = Base.make(11);
  assert.ok(base instanceof Base);
  assert.equal(Object.getPrototypeOf(base), Base.prototype);
  assert.equal(base.privateOf(), 11);
  assert.throws(() => new Base(), /not constructible/);
});

test('a parent template links both prototype chains', () => {
  const derived = Derived.make(7);
  assert.ok(derived instanceof Derived);
  assert.ok(derived instanceof Base);
  assert.equal(Object.getPrototypeOf(Derived), Base);
  assert.equal(Object.getPrototypeOf(Derived.prototype), Base.prototype);
  assert.equal(typeof Derived.make, 'function');
});

test('instance methods live on the prototype and accept instances of derived classes', () => {
  const derived = Derived.make(7);
  assert.deepEqual(Object.keys(derived), []);
  assert.ok(Object.hasOwn(Base.prototype, 'privateOf'));
  assert.ok(!Object.hasOwn(Base, 'privateOf'));
  assert.equal(Base.prototype.privateOf.call(derived), 7);
  // Without a receiver check a method reads any receiver's private pointer.
  assert.equal(Base.prototype.privateOf.call({}), null);
});

test('instances of a callable class are functions that run its callback', () => {
  const callable = Callable.make(3);
  assert.equal(typeof callable, 'function');
  assert.ok(callable instanceof Callable);
  assert.equal(callable.privateOf(), 3);
  assert.deepEqual(callable('a', 'b'), { argc: 2, sameData: true });
  assert.equal(typeof Base.make(1), 'object');
});

test('a private pointer is the object\'s own, set, replaced and cleared, and invisible', () => {
  const object = {};
  const other = {};
  assert.deepEqual(addon.addonPrivate(object), { status: 0, value: null });
  assert.deepEqual(addon.addonPrivate(object, 5), { status: 0, value: 5 });
  assert.deepEqual(addon.addonPrivate(other), { status: 0, value: null });
  assert.deepEqual(addon.addonPrivate(object, 6), { status: 0, value: 6 });
  assert.deepEqual(Reflect.ownKeys(object), []);
  assert.equal(JSON.stringify(object), '{}');
  assert.deepEqual(addon.addonPrivate(object, null), { status: 0, value: null });
  assert.deepEqual(addon.addonPrivate(function f() {}, 9), { status: 0, value: 9 });
});

test('primitives cannot carry a private pointer', () => {
  for (const value of [1, 'text', true, undefined, null, Symbol('s')]) {
    assert.deepEqual(addon.addonPrivate(value, 5), { status: 2, value: null }, String(value));
  }
});

test('a private pointer does not keep its object alive', async () => {
  (() => {
    const object = Base.make(21);
    addon.addonWatch(object, 0);
  })();
  const before = addon.addonCollect();
  await settle();
  assert.equal(addon.addonCollect(), before + 1);
});
