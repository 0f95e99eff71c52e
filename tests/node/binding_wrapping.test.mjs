// Object wrapping of bound native classes inside real Node.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { collectUntil, gc, loadModule } from './native_module.mjs';

const m = loadModule('binding_wrapping');

test('one native object has one wrapper while it lives; the prototype is built once', () => {
  m.renewContext();
  m.newWidget(1);
  m.newWidget(2);
  const first = m.wrapWidget(1);
  assert.equal(m.wrapWidget(1), first);
  const second = m.wrapWidget(2);
  assert.notEqual(second, first);
  assert.equal(Object.getPrototypeOf(first), Object.getPrototypeOf(second));
  assert.equal(first.kind, 'widget');
  assert.ok(first instanceof first.constructor);
  assert.deepEqual(Object.keys(first), []);
  assert.equal(m.wrapNewGadget().kind, 'gadget');
  const stats = m.stats();
  assert.equal(stats.widgets.builds, 1);
  assert.equal(stats.prototypes, 2);
  assert.equal(m.wrapWidget(99), null);
  m.releaseWidget(1);
  m.releaseWidget(2);
});

test('lookups find only live wrappers of the asked class made in this Context', () => {
  m.newWidget(7);
  const widget = m.wrapWidget(7);
  const gadget = m.wrapNewGadget();
  const none = { widget: -1, gadget: false };
  assert.deepEqual(m.unwrap(widget), { widget: 7, gadget: false });
  assert.deepEqual(m.unwrap(gadget), { widget: -1, gadget: true });
  for (const value of [{}, null, undefined, 3, 'widget', Object.create(Object.getPrototypeOf(widget)),
    Object.setPrototypeOf(gadget.constructor === widget.constructor ? {} : m.wrapNewGadget(),
      Object.getPrototypeOf(widget))]) {
    assert.deepEqual(m.unwrap(value), none);
  }
  assert.deepEqual(m.instanceType(widget), { type: 'Widget', consistent: true });
  assert.deepEqual(m.instanceType(gadget), { type: 'Gadget', consistent: true });
  assert.deepEqual(m.instanceType({}), { type: 'none', consistent: true });

  m.renewContext();
  // The old wrapper belongs to another Context's class now.
  assert.deepEqual(m.unwrap(widget), none);
  assert.notEqual(m.wrapWidget(7), widget);
  m.releaseWidget(7);
});

test('JavaScript cannot construct a bound class, also after its Context is destroyed', () => {
  const Widget = m.wrapNewWidget(3).constructor;
  assert.throws(() => new Widget(), {
    message: 'The ::create static method has not been implemented for this class.',
  });
  assert.throws(() => new Widget(1, 2));
  m.renewContext();
  for (let i = 0; i < 3; i++) {
    gc();
  }
  assert.throws(() => new Widget(), (error) => {
    assert.ok(error instanceof Error);
    assert.equal(error.message, 'ZAV Context has been destroyed.');
    return true;
  });
});

test('a collected wrapper releases its native object once; wrapping again makes a new one', async () => {
  m.renewContext();
  const before = m.stats();
  (() => {
    for (let i = 0; i < 5; i++) {
      m.wrapNewWidget(100 + i);
    }
  })();
  assert.equal(m.stats().widgets.alive, before.widgets.alive + 5);
  await collectUntil(() => m.stats().widgets.alive === before.widgets.alive, 'widgets released');
  await collectUntil(() => m.stats().records === before.records, 'records freed');
  assert.equal(m.stats().widgets.destroyed, before.widgets.destroyed + 5);
  assert.equal(m.stats().wrapped, before.wrapped);

  m.newWidget(8);
  let weak;
  (() => {
    weak = new WeakRef(m.wrapWidget(8));
  })();
  await collectUntil(() => weak.deref() === undefined && m.stats().wrapped === before.wrapped,
    'the wrapper collected');
  const again = m.wrapWidget(8);
  assert.deepEqual(m.unwrap(again), { widget: 8, gadget: false });
  m.releaseWidget(8);
});

test('destroy releases what wrappers keep; wrappers and stale records outlive it safely', async () => {
  m.renewContext();
  const before = m.stats();
  const kept = m.wrapNewWidget(20);
  m.newWidget(21);
  (() => {
    m.wrapWidget(21);
  })();
  // The wrapper is collected but its finaliser waits for a later turn: the
  // next wrap finds the entry stale and leaves that record to its finaliser.
  gc();
  const fresh = m.wrapWidget(21);
  const stale = m.stats().records === before.records + 3;
  m.releaseWidget(21);
  m.renewContext();
  assert.equal(m.stats().widgets.alive, before.widgets.alive, 'destroy released the objects');
  assert.deepEqual(m.unwrap(kept), { widget: -1, gadget: false });
  assert.deepEqual(m.unwrap(fresh), { widget: -1, gadget: false });
  await collectUntil(() => m.stats().records === 0, 'the new Context holds no records');
  for (let i = 0; i < 5; i++) {
    gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
  assert.ok(stale, 'the stale path was taken');
});

test('a prototype that cannot be built is not registered', () => {
  const before = m.stats().prototypes;
  for (let i = 0; i < 2; i++) {
    assert.deepEqual(m.unbuildable(), { error: 'no prototype', prototypes: before });
  }
});
