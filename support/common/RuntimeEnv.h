#pragma once

#include <cstdint>
#include <memory>

#include "support/common/FeatureFlags.h"
#include "support/common/InterfaceMap.h"

namespace vesk::utils {

// The framework's runtime environment: interface providers and feature flags.
// No lock: set up before other threads read it.
class RuntimeEnv {
 public:
  // The process-wide environment, made on first use and released at exit.
  static const std::shared_ptr<RuntimeEnv>& global();

  RuntimeEnv() = default;
  RuntimeEnv(const RuntimeEnv&) = default;
  RuntimeEnv& operator=(const RuntimeEnv&) = default;

  // A new environment with the same providers, flags and level.
  std::shared_ptr<RuntimeEnv> clone() const;

  InterfaceMap& interfaces() { return interfaces_; }
  const InterfaceMap& interfaces() const { return interfaces_; }
  FeatureFlags& featureFlags() { return featureFlags_; }
  const FeatureFlags& featureFlags() const { return featureFlags_; }
  int32_t apiLevel() const { return apiLevel_; }

 private:
  InterfaceMap interfaces_;
  FeatureFlags featureFlags_;
  // Version of the environment's layout; nothing reads it yet.
  int32_t apiLevel_ = 3;
};

}  // namespace vesk::utils
