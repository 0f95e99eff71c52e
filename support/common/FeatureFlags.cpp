/*
 * Stores each flag at the array index equal to its enum number, and sends reads and writes through
 * one range check.
 */
#include "support/common/FeatureFlags.h"

#include <stdexcept>

namespace vesk::utils {

namespace {

size_t flagIndex(FeatureFlag flag) {
  const auto index = static_cast<size_t>(flag);
  // A value cast from 4 throws, while 0 and 1 pass.
  if (index >= kFeatureFlagCount) {
    throw std::out_of_range("FeatureFlags: unknown feature flag " + std::to_string(index));
  }
  return index;
}

}  // namespace

bool FeatureFlags::get(FeatureFlag flag) const {
  return values_[flagIndex(flag)];
}

void FeatureFlags::set(FeatureFlag flag, bool value) {
  values_[flagIndex(flag)] = value;
}

const std::vector<FeatureFlagInfo>& FeatureFlags::descriptions() {
  // Built on the first call; later calls return the same vector.
  static const std::vector<FeatureFlagInfo> infos{
      {FeatureFlag::kVzComponents, "kVzComponents", "enable <vz-*> components in JavaScript"},
      {FeatureFlag::kVzExperimentalComponents, "kVzExperimentalComponents",
       "enable <vz-*> experimental components"},
  };
  return infos;
}

}  // namespace vesk::utils
