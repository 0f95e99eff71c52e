// The scope objects on Contexts with an owned and with an external environment.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "binding/context/Context.h"
#include "binding/context/NAPIScopes.h"
#include "tests/common/fake_engine.h"

namespace {

using fake::E;
using testing::ElementsAre;
using vesk::krel::Context;
using vesk::krel::NAPIEscapableHandleScope;
using vesk::krel::NAPIHandleScope;

// Holds one Context that made its own group and environment, labelled G1 and E1 in the call log,
// and one on the host's environment, labelled HE1.
class ScopesTest : public testing::Test {
 protected:
  void SetUp() override {
    fake::install();
    owned = Context::create(false, "owned");
    external = fake::hostContext();
    // Creating the Contexts makes engine calls of its own; dropping them lets the tests compare
    // the complete call list.
    E().clearCalls();
  }
  void TearDown() override {
    owned->destroy();
    external->destroy();
  }

  std::shared_ptr<Context> owned;
  std::shared_ptr<Context> external;
};

TEST_F(ScopesTest, HandleScopeOpensOnTheGroupOfAnOwnedEnvironment) {
  { NAPIHandleScope scope(owned.get()); }
  // Scopes close in the reverse order of opening: the context scope, then the handle scope, then
  // the group scope. The inner block ends the scope object before the list is read, so the closing
  // calls are included.
  EXPECT_THAT(
      E().names(),
      ElementsAre("napi_create_context_group_scope(G1)", "napi_open_context_group_handle_scope(G1)",
                  "napi_create_context_scope(E1)", "napi_destroy_context_scope",
                  "napi_close_context_group_handle_scope(G1)", "napi_destroy_context_group_scope"));
}

TEST_F(ScopesTest, HandleScopeOpensOnAnExternalEnvironmentWithoutAGroupScope) {
  { NAPIHandleScope scope(external.get()); }
  EXPECT_THAT(E().names(),
              ElementsAre("napi_open_handle_scope(HE1)", "napi_create_context_scope(HE1)",
                          "napi_destroy_context_scope", "napi_close_handle_scope(HE1)"));
}

// Unlike the plain handle scope, this one takes the environment E1 even for an owned Context; only
// the surrounding group scope still uses G1.
TEST_F(ScopesTest, EscapableScopeAlwaysOpensOnTheEnvironment) {
  napi_value value = E().newValue(fake::Value::Object, "v");
  {
    NAPIEscapableHandleScope scope(owned.get());
    EXPECT_EQ(scope.escape(value), value);
    // A second escape from one scope is an error in the engine. The wrapper turns it into null and
    // still closes everything in order.
    E().failNext("napi_escape_handle", napi_escape_called_twice, napi_escape_called_twice, false);
    EXPECT_EQ(scope.escape(value), nullptr);
  }
  EXPECT_THAT(
      E().names(),
      ElementsAre("napi_create_context_group_scope(G1)", "napi_open_escapable_handle_scope(E1)",
                  "napi_create_context_scope(E1)", "napi_escape_handle(E1)",
                  "napi_escape_handle(E1)", "napi_destroy_context_scope",
                  "napi_close_escapable_handle_scope(E1)", "napi_destroy_context_group_scope"));
  E().clearCalls();
  { NAPIEscapableHandleScope scope(external.get()); }
  EXPECT_THAT(E().names(),
              ElementsAre("napi_open_escapable_handle_scope(HE1)", "napi_create_context_scope(HE1)",
                          "napi_destroy_context_scope", "napi_close_escapable_handle_scope(HE1)"));
}

// The result says nothing about whether the policy was applied: the second call fails in the
// engine and still returns true. Each call opens and closes its own handle scope, also on failure.
TEST_F(ScopesTest, CodeGenerationPolicyAnswersTrueWhateverTheEngineSays) {
  EXPECT_TRUE(external->setAllowCodeGenerationFromStrings(false));
  E().failNext("napi_allow_code_generation_from_strings", napi_generic_failure,
               napi_generic_failure, false);
  EXPECT_TRUE(external->setAllowCodeGenerationFromStrings(true));
  EXPECT_THAT(E().names(),
              ElementsAre("napi_open_handle_scope(HE1)",
                          "napi_allow_code_generation_from_strings(HE1,false)",
                          "napi_close_handle_scope(HE1)", "napi_open_handle_scope(HE1)",
                          "napi_allow_code_generation_from_strings(HE1,true)",
                          "napi_close_handle_scope(HE1)"));
}

}  // namespace
