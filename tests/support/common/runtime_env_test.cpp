/*
 * Covers the runtime's settings: feature flags, a map from interface type to provider, the
 * RuntimeEnv that holds both, the stored process arguments and text-to-number conversion. The
 * recurring question is what copies share: a copied map or cloned environment points at the same
 * providers, but later changes to its own entries or flags stay local. The process arguments are
 * global state, so each step of that test builds on the call before it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "support/common/ConvertToDouble.h"
#include "support/common/FeatureFlags.h"
#include "support/common/InterfaceMap.h"
#include "support/common/ProcessArguments.h"
#include "support/common/RuntimeEnv.h"

namespace vesk::utils {
namespace {

TEST(FeatureFlagsTest, AllFalseAtFirstAndStoredPerFlag) {
  FeatureFlags flags;
  for (uint32_t i = 0; i < kFeatureFlagCount; ++i) {
    EXPECT_FALSE(flags.get(static_cast<FeatureFlag>(i)));
  }
  flags.set(FeatureFlag::kVzExperimentalComponents, true);
  EXPECT_TRUE(flags.get(FeatureFlag::kVzExperimentalComponents));
  EXPECT_FALSE(flags.get(FeatureFlag::kVzComponents));
  flags.set(FeatureFlag::kVzExperimentalComponents, false);
  EXPECT_FALSE(flags.get(FeatureFlag::kVzExperimentalComponents));

  // Casting an arbitrary number to the enum compiles, so the range is checked at run time. The
  // highest named flag is 3, which makes 4 the first number past it.
  EXPECT_THROW(flags.get(static_cast<FeatureFlag>(4)), std::out_of_range);
  EXPECT_THROW(flags.set(static_cast<FeatureFlag>(99), true), std::out_of_range);
}

TEST(FeatureFlagsTest, DescriptionsListTheNamedFlagsInOrder) {
  const std::vector<FeatureFlagInfo> expected{
      {FeatureFlag::kVzComponents, "kVzComponents", "enable <vz-*> components in JavaScript"},
      {FeatureFlag::kVzExperimentalComponents, "kVzExperimentalComponents",
       "enable <vz-*> experimental components"},
  };
  EXPECT_EQ(FeatureFlags::descriptions(), expected);
  // Comparing addresses shows that each call returns the same list and does not build a new one.
  EXPECT_EQ(&FeatureFlags::descriptions(), &FeatureFlags::descriptions());
  // The numeric values are part of the contract, so reordering the enum fails here.
  EXPECT_EQ(static_cast<int>(FeatureFlag::kVzComponents), 2);
  EXPECT_EQ(static_cast<int>(FeatureFlag::kVzExperimentalComponents), 3);
}

// Two unrelated types that serve only as keys and payloads for the map.
struct Clock {
  int now = 0;
};
struct Storage {
  std::string root;
};

TEST(InterfaceMapTest, StoresOneProviderPerTypeAndCopiesShareThem) {
  InterfaceMap map;
  EXPECT_EQ(map.getInterface<Clock>(), nullptr);
  auto clock = std::make_shared<Clock>();
  map.setInterface(clock);
  map.setInterface(std::make_shared<Storage>(Storage{"/tmp"}));
  EXPECT_EQ(map.getInterface<Clock>(), clock);
  EXPECT_EQ(map.getInterface<Storage>()->root, "/tmp");

  InterfaceMap copy(map);
  EXPECT_EQ(copy.getInterface<Clock>(), clock);
  // Null cannot tell the compiler the type, so it is spelled out. Storing null makes the lookup
  // give null again in this copy and leaves the original map as it was.
  copy.setInterface<Clock>(nullptr);
  EXPECT_EQ(copy.getInterface<Clock>(), nullptr);
  EXPECT_EQ(map.getInterface<Clock>(), clock);

  InterfaceMap assigned;
  assigned = map;
  EXPECT_EQ(assigned.size(), 2u);
  map.clear();
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(map.getInterface<Storage>(), nullptr);
  EXPECT_EQ(assigned.getInterface<Clock>(), clock);
  // The two owners are the local variable and the assigned map; the original map was cleared and
  // the copy had its entry set to null.
  EXPECT_EQ(clock.use_count(), 2);
}

TEST(RuntimeEnvTest, GlobalIsOneEnvironmentAndCloneIsIndependent) {
  const std::shared_ptr<RuntimeEnv>& global = RuntimeEnv::global();
  ASSERT_NE(global, nullptr);
  // The addresses match, so both calls refer to one shared_ptr object, not to two pointers to the
  // same environment.
  EXPECT_EQ(&RuntimeEnv::global(), &global);
  EXPECT_EQ(global->apiLevel(), 3);

  RuntimeEnv env;
  auto clock = std::make_shared<Clock>();
  env.interfaces().setInterface(clock);
  env.featureFlags().set(FeatureFlag::kVzComponents, true);
  const std::shared_ptr<RuntimeEnv> clone = env.clone();
  // The clone holds the very same Clock object, not a copy of it.
  EXPECT_EQ(clone->interfaces().getInterface<Clock>(), clock);
  EXPECT_TRUE(clone->featureFlags().get(FeatureFlag::kVzComponents));
  EXPECT_EQ(clone->apiLevel(), 3);

  // Changing the clone after the fact must not reach back into the environment it came from.
  clone->featureFlags().set(FeatureFlag::kVzComponents, false);
  clone->interfaces().clear();
  EXPECT_TRUE(env.featureFlags().get(FeatureFlag::kVzComponents));
  EXPECT_EQ(env.interfaces().getInterface<Clock>(), clock);
}

TEST(ProcessArgumentsTest, StoresExactlyCountArguments) {
  const char* three[] = {"node", "--flag", "script.js"};
  setArgValues(3, three);
  EXPECT_EQ(getArgValues(), (std::vector<std::string>{"node", "--flag", "script.js"}));
  const char* two[] = {"host", "other"};
  // A new call replaces the whole list: nothing of the three earlier arguments remains.
  setArgValues(2, two);
  EXPECT_EQ(getArgValues(), (std::vector<std::string>{"host", "other"}));
  // A null entry is kept as an empty string, so the count still matches and later arguments would
  // keep their positions.
  const char* withNull[] = {"a", nullptr};
  setArgValues(2, withNull);
  EXPECT_EQ(getArgValues(), (std::vector<std::string>{"a", ""}));
  // With a count of zero the array is not needed, so null is accepted.
  setArgValues(0, nullptr);
  EXPECT_TRUE(getArgValues().empty());

  // Both rejected calls must leave the stored list alone. It was emptied just before, so anything
  // stored ahead of the throw would show in the last check.
  EXPECT_THROW(setArgValues(-1, three), std::length_error);
  EXPECT_THROW(setArgValues(1, nullptr), std::invalid_argument);
  EXPECT_TRUE(getArgValues().empty());
}

TEST(ConvertToDoubleTest, ReadsTheLeadingNumber) {
  struct Case {
    std::string text;
    double value;
  };
  // Parsing skips leading blanks and stops at the first character that does not fit, so "3.5abc"
  // gives 3.5. Text without a number gives 0.0, which the caller cannot tell from a real zero. Hex
  // is understood: "0x10" is 16.
  const Case cases[] = {{"3.5abc", 3.5}, {"abc", 0.0},   {"", 0.0},    {"  -2e3", -2000.0},
                        {"42", 42.0},    {"0x10", 16.0}, {".25", 0.25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(convertToDouble(c.text), c.value);
  }
}

}  // namespace
}  // namespace vesk::utils
