// The engine platform: started once per process, with the flags of its time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "binding/context/Context.h"
#include "binding/context/NAPIPlatform.h"
#include "tests/common/fake_engine.h"

namespace {

using fake::E;
using vesk::krel::Context;
using vesk::krel::NAPIPlatform;

TEST(NAPIPlatformTest, FlagTextNamesTheHeapLimitOnlyWhenOneIsSet) {
  struct Case {
    size_t size;
    const char* text;
  };
  for (const Case& c :
       {Case{0, ""}, Case{4096, "--max_old_space_size=4096"}, Case{1, "--max_old_space_size=1"}}) {
    EXPECT_EQ(NAPIPlatform::flagText(c.size), c.text) << c.size;
  }
}

TEST(NAPIPlatformTest, TwoCreatedContextsStartTheEngineOnceWithTheDefaultFlags) {
  fake::install();
  auto first = Context::create(false, "first");
  auto second = Context::create(false, "second");
  EXPECT_THAT(E().names({"napi_initialize", "napi_destroy"}),
              testing::ElementsAre("napi_initialize(|)"));
  // Only a Context that made its own group holds the platform; it stays up
  // when they let go.
  auto clone = first->cloneBeforeDestroyRuntime();
  EXPECT_EQ(clone->platform, nullptr);
  clone->destroy();
  first->destroy();
  second->destroy();
  EXPECT_EQ(E().count("napi_destroy"), 0u);
  EXPECT_EQ(first->platform, nullptr);
  EXPECT_NE(vesk::krel::getNAPIPlatform(), nullptr);
  EXPECT_EQ(E().count("napi_initialize"), 1u);
}

}  // namespace
