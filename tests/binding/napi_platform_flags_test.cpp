// Flags set before the first platform reach the engine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "binding/context/Context.h"
#include "binding/context/NAPIPlatform.h"
#include "tests/common/fake_engine.h"

namespace {

using fake::E;
using vesk::krel::NAPIFlags;

// The engine is initialized once per process, so this needs a process in which no Context has been
// created yet; an earlier one would have fixed the flags.
TEST(NAPIPlatformFlagsTest, SettingsMadeBeforeTheFirstPlatformAreUsedAndLaterOnesAreNot) {
  fake::install();
  NAPIFlags::instance().setMaxOldSpaceSize(4096);
  NAPIFlags::instance().setIcuDataFilePath("/opt/icu/icudt.dat");
  auto context = vesk::krel::Context::create(false, "c");
  NAPIFlags::instance().setMaxOldSpaceSize(8192);
  auto other = vesk::krel::Context::create(false, "d");
  EXPECT_THAT(
      E().names({"napi_initialize"}),
      testing::ElementsAre("napi_initialize(/opt/icu/icudt.dat|--max_old_space_size=4096)"));
  // The late setting is stored and can be read back, but the second Context does not initialize
  // the engine again.
  EXPECT_EQ(NAPIFlags::instance().maxOldSpaceSize(), 8192u);
  context->destroy();
  other->destroy();
}

}  // namespace
