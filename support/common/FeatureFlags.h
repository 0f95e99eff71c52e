#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk::utils {

// Flags 0 and 1 exist but have no names.
enum class FeatureFlag : uint32_t {
  kVzComponents = 2,
  kVzExperimentalComponents = 3,
};

inline constexpr size_t kFeatureFlagCount = 4;

struct FeatureFlagInfo {
  FeatureFlag flag;
  std::string name;
  std::string description;

  bool operator==(const FeatureFlagInfo&) const = default;
};

// One bool per flag, all false at first. No lock: set up before other threads
// read it.
class FeatureFlags {
 public:
  // Both throw std::out_of_range for a value that is not a flag.
  bool get(FeatureFlag flag) const;
  void set(FeatureFlag flag, bool value);

  // The flags that have a name, in flag order.
  static const std::vector<FeatureFlagInfo>& descriptions();

 private:
  std::array<bool, kFeatureFlagCount> values_{};
};

}  // namespace vesk::utils
