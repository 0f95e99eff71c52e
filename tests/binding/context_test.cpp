// Creating, cloning, forking and destroying Contexts against the fake engine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "binding/context/Context.h"
#include "binding/context/NAPIPlatform.h"
#include "binding/objects/InternalObjectRef.h"
#include "binding/objects/PrototypeRef.h"
#include "support/diagnostics/Tracing.h"
#include "support/diagnostics/TracingDelegate.h"
#include "tests/common/fake_engine.h"
#include "tests/common/trace_test_support.h"
#include "tests/common/watchdog.h"

namespace {

using fake::E;
using fake::L;
using testing::ElementsAre;
using vesk::krel::BaseProtectedValue;
using vesk::krel::Context;

// The engine calls that make and end environments and groups.
const std::set<std::string> kLifetimeCalls = {"napi_create_context_group",
                                              "napi_create_context",
                                              "napi_copy_security_token",
                                              "napi_destroy_context",
                                              "napi_low_memory_notification",
                                              "napi_destroy_context_group",
                                              "napi_destroy"};

// Installing the fake engine for each test restarts its numbering, so the first group made is G1,
// the first environment E1 and the first reference R1. The expected call strings rely on this.
// There is no TearDown: a test that wants its Contexts destroyed does so itself.
class ContextTest : public testing::Test {
 protected:
  void SetUp() override { fake::install(); }
};

TEST_F(ContextTest, CreateOwnsANewGroupAndEnvironmentAndSharesThePlatform) {
  auto first = Context::create(true, "first");
  auto second = Context::create(false, "second");

  // The labels read as group->environment. Each create finishes its own group and environment
  // before the next begins, and the second Context reuses nothing of the first but the platform.
  EXPECT_THAT(E().names({"napi_create_context_group", "napi_create_context"}),
              ElementsAre("napi_create_context_group(G1)", "napi_create_context(G1->E1)",
                          "napi_create_context_group(G2)", "napi_create_context(G2->E2)"));
  EXPECT_EQ(first->platform, second->platform);
  ASSERT_NE(first->platform, nullptr);
  EXPECT_TRUE(first->creationFlag);
  EXPECT_FALSE(second->creationFlag);
  EXPECT_EQ(first->name, "first");
  EXPECT_FALSE(first->envIsExternal || first->groupIsExternal || first->destroyGroupAnyway);

  // The environment is made inside a group scope and a group handle scope.
  auto calls = E().names({"napi_create_context_group_scope", "napi_open_context_group_handle_scope",
                          "napi_create_context", "napi_close_context_group_handle_scope",
                          "napi_destroy_context_group_scope"});
  // Keeps the slice below within the vector. Further scope calls follow these five, so only the
  // start of the record is compared.
  ASSERT_GE(calls.size(), 5u);
  EXPECT_THAT(
      std::vector<std::string>(calls.begin(), calls.begin() + 5),
      ElementsAre("napi_create_context_group_scope(G1)", "napi_open_context_group_handle_scope(G1)",
                  "napi_create_context(G1->E1)", "napi_close_context_group_handle_scope(G1)",
                  "napi_destroy_context_group_scope"));

  // initInternalData cached this environment's Object.defineProperty.
  EXPECT_EQ(L(first->definePropertyFunction->get()), "V:defineProperty@E1");
  EXPECT_EQ(L(second->definePropertyFunction->get()), "V:defineProperty@E2");

  first->destroy();
  second->destroy();
}

// Which engine calls destroyRuntime makes for each kind of Context.
TEST_F(ContextTest, DestroyRuntimeEndsOnlyWhatTheContextOwns) {
  // Three kinds of ownership: created owns group G1 and environment E1, child owns E2 but borrows
  // G1, and host has an external environment in group HG1, which it must still destroy.
  auto created = Context::create(false, "created");
  auto child = created->forkVirtualContext("child");
  auto host = fake::hostContext();
  E().clearCalls();

  // The child goes before its parent, so its own calls can be seen alone: E2 ends and the borrowed
  // G1 is left untouched.
  child->destroy();
  EXPECT_THAT(E().names(kLifetimeCalls), ElementsAre("napi_destroy_context(E2)"));
  E().clearCalls();

  // No napi_destroy_context here, as the environment belongs to the host. The group is external
  // too, yet destroyGroupAnyway has it destroyed.
  host->destroy();
  EXPECT_THAT(E().names(kLifetimeCalls), ElementsAre("napi_destroy_context_group(HG1)"));
  // The group scope of destroyRuntime is opened also on an external environment.
  EXPECT_EQ(E().count("napi_create_context_group_scope"), 1u);
  E().clearCalls();

  // The environment must end before the group that contains it. The low-memory notification comes
  // between the two, and only for a group the Context owns: HG1 above got none.
  created->destroy();
  EXPECT_THAT(E().names(kLifetimeCalls),
              ElementsAre("napi_destroy_context(E1)", "napi_low_memory_notification(G1)",
                          "napi_destroy_context_group(G1)"));
  // The fields are cleared whatever the Context owned, so a borrowed group or environment cannot
  // be reached through it afterwards either.
  for (const auto& context : {created, child, host}) {
    EXPECT_EQ(context->env, nullptr);
    EXPECT_EQ(context->group, nullptr);
    EXPECT_EQ(context->platform, nullptr);
    EXPECT_TRUE(context->destroyed.load());
  }
}

TEST_F(ContextTest, DestroyRunsOnceAlsoForAChildDestroyedDirectlyAndByItsParent) {
  auto parent = Context::create(false, "parent");
  auto child = parent->forkVirtualContext("child");
  int childWillDestroy = 0;
  child->onWillDestroyEvent().addListener([&](Context*) { ++childWillDestroy; });

  // A child destroyed directly takes itself out of its parent's set, so the parent's later destroy
  // has no pointer to it left to follow.
  child->destroy();
  EXPECT_TRUE(parent->children.empty());
  E().clearCalls();
  child->destroy();
  EXPECT_TRUE(E().calls.empty());

  // If the child were still listed here, its listener could fire a second time; the count at the
  // end covers both routes.
  parent->destroy();
  E().clearCalls();
  parent->destroy();
  EXPECT_TRUE(E().calls.empty());
  EXPECT_EQ(childWillDestroy, 1);
}

TEST_F(ContextTest, DestroyClearsHandlesInListOrderBeforeTheEventsWhichSeeTheirState) {
  auto context = Context::create(false, "c");
  std::vector<BaseProtectedValue> values;
  // create already made R1 for defineProperty, so these become R2, R3 and R4. Each goes to the
  // front of the list, which is why the expected deletions run from R4 down to R1.
  for (const char* text : {"a", "b", "c"}) {
    values.emplace_back(context, E().newValue(fake::Value::Object, text));
  }
  // Newest first in the list; the cached defineProperty was made before them.
  E().clearCalls();

  // At this point destroyed is already set and the list of handles is empty, but the environment
  // still exists: napi_destroy_context is recorded after this event.
  context->onWillDestroyEvent().addListener([&](Context* c) {
    E().record("willDestroy", c->destroyed.load() ? "destroyed" : "live");
    EXPECT_EQ(c, context.get());
    EXPECT_EQ(c->scopeRefs, nullptr);
  });
  // Fires between the two halves of the teardown: env is already null while group still holds G1.
  context->onDidRunDestructorsEvent().addListener([&](Context* c) {
    E().record("didRunDestructors",
               std::string(c->env == nullptr ? "no env" : "env") + "," + L(c->group));
  });
  context->destroy();

  auto deleted = E().callsOf("napi_delete_reference");
  ASSERT_EQ(deleted.size(), 4u);
  EXPECT_THAT(E().names({"napi_delete_reference", "willDestroy", "didRunDestructors",
                         "napi_destroy_context"}),
              ElementsAre("napi_delete_reference(E1,R4)", "napi_delete_reference(E1,R3)",
                          "napi_delete_reference(E1,R2)", "napi_delete_reference(E1,R1)",
                          "willDestroy(destroyed)", "napi_destroy_context(E1)",
                          "didRunDestructors(no env,G1)"));
  EXPECT_EQ(context->scopeRefs, nullptr);
  // The handles outlive the Context's destroy and give null from now on.
  EXPECT_EQ(values[0].get(), nullptr);
  E().clearCalls();
  // Each handle was detached from the engine when the Context was destroyed, so its destructor has
  // no reference left to delete.
  values.clear();
  EXPECT_TRUE(E().calls.empty());
}

// A listener of destroy that calls it again finds it under way on its own
// thread, rather than waiting for itself; so does a child's listener that
// destroys the parent.
TEST_F(ContextTest, DestroyCalledAgainFromItsOwnListenersReturnsAtOnce) {
  // Declared first so that it spans the whole test, where a destroy waiting for itself would show
  // as a hang and not as a failed expectation.
  testing_support::Watchdog watchdog("DestroyCalledAgainFromItsOwnListenersReturnsAtOnce");
  auto parent = Context::create(false, "parent");
  auto child = parent->forkVirtualContext("child");
  int willDestroy = 0;
  int didRunDestructors = 0;
  for (const auto& context : {parent, child}) {
    // For the child, the call to parent->destroy() re-enters a destroy further up the same stack:
    // parent->destroy() is destroying the child, whose event is running this listener. Both calls
    // have to return without doing the work again.
    context->onWillDestroyEvent().addListener([&](Context* c) {
      ++willDestroy;
      c->destroy();
      parent->destroy();
    });
    context->onDidRunDestructorsEvent().addListener([&](Context* c) {
      ++didRunDestructors;
      c->destroy();
    });
  }
  parent->destroy();
  // One event for each of the two Contexts, despite the nested calls.
  EXPECT_EQ(willDestroy, 2);
  EXPECT_EQ(didRunDestructors, 2);
  EXPECT_TRUE(child->destroyed.load());
  EXPECT_TRUE(parent->children.empty());
  EXPECT_EQ(E().count("napi_destroy_context_group"), 1u);
}

TEST_F(ContextTest, ParentDestroysEachChildBeforeReleasingItsOwnRegistries) {
  auto parent = Context::create(false, "parent");
  auto first = parent->forkVirtualContext("first");
  auto second = parent->forkVirtualContext("second");
  // Takes reference R4: R1 to R3 are the cached defineProperty functions of parent, first and
  // second, in the order they were created.
  parent->typeValues[vesk::utils::getTypeId<int>()] =
      BaseProtectedValue(parent, E().newValue(fake::Value::Object, "typeValue"));
  auto prototype = std::make_unique<vesk::krel::PrototypeRef>(parent.get());
  // Allocated with a bare new because the Context's destroy frees it. The record holds the native
  // int, so the weak pointer below tells when it has been let go.
  auto* record = new vesk::krel::InternalObjectRef(prototype.get(), std::make_shared<int>(7));
  std::weak_ptr<void> wrapped = record->object;
  // The reference is made by hand and entered in the fake engine's table, under a label of its
  // own, WR1, so its deletion can be told apart from that of the numbered handles.
  record->jsRef = E().newHandle<napi_ref>("WR");
  E().refs[record->jsRef] = {nullptr, false};
  // Records are keyed by the address of the native object.
  parent->wrappedObjects[record->object.get()] = record;
  E().clearCalls();

  for (const auto& child : {first, second}) {
    // A copy for the listeners to capture by value: they run during the parent's destroy, long
    // after this loop has ended.
    std::string name = child->name;
    child->onWillDestroyEvent().addListener([name](Context*) { E().record("willDestroy", name); });
    child->onDidRunDestructorsEvent().addListener(
        [name](Context*) { E().record("didRunDestructors", name); });
  }
  // The parent gets no listener for didRunDestructors, so the record ends with the destruction of
  // its environment.
  parent->onWillDestroyEvent().addListener([](Context*) { E().record("willDestroy", "parent"); });
  parent->destroy();

  auto calls = E().names(
      {"willDestroy", "didRunDestructors", "napi_delete_reference", "napi_destroy_context"});
  // The parent's handles (its per-type value and defineProperty) lose their
  // references first, then its event, then each child whole, then its
  // wrapped object and its environment.
  ASSERT_EQ(calls.size(), 13u);
  EXPECT_EQ(calls[0], "napi_delete_reference(E1,R4)");
  EXPECT_EQ(calls[1], "napi_delete_reference(E1,R1)");
  EXPECT_EQ(calls[2], "willDestroy(parent)");
  std::vector<std::string> childOrder;
  // The 13 calls are 2 parent references and its event (0 to 2), 4 calls for each child (3 to 6
  // and 7 to 10), then the wrapped reference and the environment (11 and 12). These are the
  // indexes at which the two child blocks start.
  for (size_t i : {3u, 7u}) {
    // children is an unordered set, so which child comes first is not fixed and the name is read
    // from the call: "willDestroy(first)" is cut to "first)", and pop_back drops the bracket.
    std::string name = calls[i + 1].substr(std::string("willDestroy(").size());
    name.pop_back();
    childOrder.push_back(name);
    EXPECT_THAT(calls[i], testing::StartsWith("napi_delete_reference(E"));
    EXPECT_EQ(calls[i + 1], "willDestroy(" + name + ")");
    EXPECT_THAT(calls[i + 2], testing::StartsWith("napi_destroy_context(E"));
    EXPECT_EQ(calls[i + 3], "didRunDestructors(" + name + ")");
  }
  EXPECT_THAT(childOrder, testing::UnorderedElementsAre("first", "second"));
  EXPECT_EQ(calls[11], "napi_delete_reference(E1,WR1)");
  EXPECT_EQ(calls[12], "napi_destroy_context(E1)");
  EXPECT_TRUE(parent->children.empty());
  EXPECT_TRUE(parent->typeValues.empty());
  EXPECT_TRUE(parent->wrappedObjects.empty());
  EXPECT_EQ(parent->definePropertyFunction, nullptr);
  EXPECT_TRUE(first->destroyed && second->destroyed);
  // The record lets go of its native object; with its reference deleted no
  // finaliser can come, so destroy frees it.
  EXPECT_TRUE(wrapped.expired());
  // The prototype outlives the record here, so the record has to be out of its list before it is
  // freed; otherwise the prototype would keep a dangling pointer.
  EXPECT_TRUE(prototype->records.empty());
}

TEST_F(ContextTest, CloneOfAnOrdinaryContextTakesOverTheGroup) {
  auto original = Context::create(true, "main");
  auto clone = original->cloneBeforeDestroy();
  // The clone gets a new environment in the same group and, with groupIsExternal false, the duty
  // to destroy that group. Its platform stays null, unlike that of a forked child.
  EXPECT_EQ(clone->group, original->group);
  EXPECT_NE(clone->env, original->env);
  EXPECT_EQ(clone->name, "main");
  EXPECT_TRUE(clone->creationFlag);
  EXPECT_FALSE(clone->groupIsExternal);
  EXPECT_FALSE(clone->envIsExternal);
  EXPECT_EQ(clone->platform, nullptr);
  EXPECT_EQ(L(clone->definePropertyFunction->get()), "V:defineProperty@E2");
  EXPECT_EQ(E().count("napi_create_context_group"), 1u);
  E().clearCalls();

  // The original made G1 but has handed it over, so it ends only E1. Destroying the group here
  // would pull it from under the clone's live environment.
  original->destroy();
  EXPECT_THAT(E().names(kLifetimeCalls), ElementsAre("napi_destroy_context(E1)"));
  E().clearCalls();
  // G1 is destroyed once in all, by whichever Context holds it last.
  clone->destroy();
  EXPECT_THAT(E().names(kLifetimeCalls),
              ElementsAre("napi_destroy_context(E2)", "napi_low_memory_notification(G1)",
                          "napi_destroy_context_group(G1)"));
}

TEST_F(ContextTest, CloneOfTheHostContextCarriesTheGroupDestructionOver) {
  auto original = fake::hostContext();
  auto clone = original->cloneBeforeDestroyRuntime();
  // The group stays external for the clone, so what moves is destroyGroupAnyway: set on the clone
  // and cleared on the original, so that just one of them destroys HG1. The clone's environment is
  // its own, not the host's.
  EXPECT_TRUE(clone->groupIsExternal);
  EXPECT_TRUE(clone->destroyGroupAnyway);
  EXPECT_FALSE(original->destroyGroupAnyway);
  EXPECT_FALSE(clone->envIsExternal);
  EXPECT_THAT(E().names({"napi_create_context"}), ElementsAre("napi_create_context(HG1->E1)"));
  E().clearCalls();

  // Nothing to end: the environment is external and the flag for the group has moved to the clone.
  original->destroy();
  EXPECT_TRUE(E().names(kLifetimeCalls).empty());
  clone->destroy();
  EXPECT_THAT(E().names(kLifetimeCalls),
              ElementsAre("napi_destroy_context(E1)", "napi_destroy_context_group(HG1)"));
}

TEST_F(ContextTest, ForkMakesAChildInTheGroupWithTheParentsToken) {
  auto parent = Context::create(true, "parent");
  E().clearCalls();
  // The parent already holds E1, so the child's environment is E2. Cleared calls above leave only
  // what the fork does, and no new group is among it.
  auto child = parent->forkVirtualContext("child");
  EXPECT_THAT(
      E().names({"napi_create_context", "napi_copy_security_token", "napi_create_context_group"}),
      ElementsAre("napi_create_context(G1->E2)", "napi_copy_security_token(E1->E2)"));
  EXPECT_EQ(child->parent, parent.get());
  EXPECT_EQ(child->name, "child");
  EXPECT_TRUE(child->creationFlag);
  EXPECT_TRUE(child->groupIsExternal);
  EXPECT_EQ(child->platform, parent->platform);
  // The set holds plain pointers, so a child must leave it when destroyed, and parent->children
  // does not keep a child alive.
  EXPECT_EQ(parent->children, std::unordered_set<Context*>{child.get()});
  EXPECT_EQ(L(child->definePropertyFunction->get()), "V:defineProperty@E2");

  // A virtual Context's replacement is a new child of the same parent.
  auto replacement = child->cloneBeforeDestroy();
  EXPECT_EQ(replacement->parent, parent.get());
  EXPECT_EQ(replacement->name, "child");
  // Cloning adds the replacement without removing the child it is made from; both stay listed
  // until they are destroyed, and the parent's destroy reaches both.
  EXPECT_EQ(parent->children.size(), 2u);
  parent->destroy();
  EXPECT_TRUE(child->destroyed && replacement->destroyed);
}

TEST_F(ContextTest, FailedLookupsLeaveDefinePropertyEmpty) {
  // Built by hand instead of through create, which would already have run initInternalData.
  // Marking both group and environment external makes destroy leave the hand-made environment
  // alone.
  auto context = std::make_shared<Context>();
  context->envIsExternal = true;
  context->groupIsExternal = true;
  context->env = fake::makeEnv();
  // getProperty of a null object hands back the key string.
  napi_value result = context->getProperty(nullptr, "defineProperty");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(fake::Engine::valueOf(result)->kind, fake::Value::String);
  EXPECT_EQ(fake::Engine::valueOf(result)->text, "defineProperty");

  // Makes the next lookup of the global object fail, so initInternalData never gets as far as a
  // function to cache.
  E().failNext("napi_get_global", napi_generic_failure, napi_generic_failure, false);
  context->initInternalData();
  // The holder itself exists even after a failure; it is just empty. Code that uses it has to test
  // empty() and not only the pointer.
  EXPECT_TRUE(context->definePropertyFunction->empty());
  EXPECT_EQ(E().count("napi_create_reference"), 0u);
  context->destroy();
}

TEST_F(ContextTest, AttachmentsHearOfTheRuntimeEndAndAreDeletedAfterIt) {
  struct Attachment : vesk::krel::ContextAttachment {
    ~Attachment() override { E().record("attachment.deleted"); }
    void willDestroyRuntime() override { E().record("attachment.willDestroyRuntime"); }
  };
  auto context = Context::create(false, "c");
  // Plain new, as the Context takes ownership: the two deletions in the record come from its
  // destroy.
  context->attachedObjects.insert(new Attachment());
  context->attachedObjects.insert(new Attachment());
  E().clearCalls();
  context->destroy();
  EXPECT_TRUE(context->attachedObjects.empty());
  auto calls =
      E().names({"attachment.deleted", "attachment.willDestroyRuntime", "napi_destroy_context",
                 "napi_destroy_context_group", "napi_open_context_group_handle_scope",
                 "napi_close_context_group_handle_scope"});
  // willDestroyRuntime runs with a handle scope open and the environment still there, so an
  // attachment can use the engine in it. The attachment destructors run after the group is gone
  // and must not.
  EXPECT_THAT(calls, ElementsAre("napi_open_context_group_handle_scope(G1)",
                                 "napi_close_context_group_handle_scope(G1)",
                                 "napi_open_context_group_handle_scope(G1)",
                                 "attachment.willDestroyRuntime", "attachment.willDestroyRuntime",
                                 "napi_close_context_group_handle_scope(G1)",
                                 "napi_destroy_context(E1)", "napi_destroy_context_group(G1)",
                                 "attachment.deleted", "attachment.deleted"));
}

TEST_F(ContextTest, TheDestructorOfAContextNeverDestroyedCallsNoEngineFunction) {
  auto context = Context::create(false, "c");
  BaseProtectedValue value(context, E().newValue(fake::Value::Object, "kept"));
  E().clearCalls();
  // Dropping the last owner without calling destroy. The handle was built from the shared pointer
  // but does not keep the Context alive, and it is told of the end: its context() turns null.
  context.reset();
  EXPECT_TRUE(E().calls.empty());
  EXPECT_EQ(value.context(), nullptr);
  // With no Context left, clearing must skip the engine, as the reference can no longer be deleted
  // through it.
  value.clear();
  EXPECT_TRUE(E().calls.empty());
}

TEST_F(ContextTest, AContextNotOwnedBySharedPointerCannotInitialiseOrDestroy) {
  // On the stack, so no shared pointer owns it. Both calls below need one from the object itself
  // and throw std::bad_weak_ptr.
  Context context;
  context.envIsExternal = true;
  context.groupIsExternal = true;
  context.env = fake::makeEnv();
  EXPECT_THROW(context.initInternalData(), std::bad_weak_ptr);
  EXPECT_THROW(context.destroy(), std::bad_weak_ptr);
  // The destroy mutex was released on the way out.
  ASSERT_TRUE(context.destroyMutex().try_lock());
  // Pairs with the try_lock above, as the mutex must not be held when the Context is destructed at
  // the end of the test.
  context.destroyMutex().unlock();
}

TEST_F(ContextTest, RuntimeCreationAndDestructionAreDurationEvents) {
  using vesk::utils::Tracing;
  auto delegate = std::make_shared<vesk::utils::testing::CollectingTraceDelegate>();
  // The delegate is added before start, and the Context both created and destroyed before stop, so
  // that the events of the whole runtime lifetime fall inside the trace.
  ASSERT_TRUE(Tracing::addDelegate(delegate));
  Tracing::start();
  auto context = Context::create(false, "traced");
  context->destroy();
  Tracing::stop();
  Tracing::removeDelegate(delegate);

  const std::string text = delegate->text();
  for (const char* name : {"Context::initRuntime", "Context::destroyRuntime"}) {
    for (char phase : {'B', 'E'}) {
      // Each search string spans name, category and phase together, such as
      // "name":"Context::initRuntime","cat":"Vesk","ph":"B", so a match cannot be pieced together
      // from two events. B marks the beginning and E the end of a duration.
      const std::string event =
          std::string(R"("name":")") + name + R"(","cat":"Vesk","ph":")" + phase + '"';
      EXPECT_NE(text.find(event), std::string::npos) << event << "\n" << text;
    }
  }
  // The environment is made inside the initRuntime event.
  EXPECT_LT(text.find(R"("name":"Context::initRuntime","cat":"Vesk","ph":"B")"),
            text.find(R"("name":"Context::initRuntime","cat":"Vesk","ph":"E")"));
}

TEST_F(ContextTest, CodeCacheTagVersionIsDefault) {
  EXPECT_EQ(Context::codeCacheTagVersion(), "default");
}

}  // namespace
