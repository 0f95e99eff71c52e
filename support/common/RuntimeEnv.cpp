/*
 * Builds the shared environment once, even when threads race to the first call, and copies
 * environments.
 */
#include "support/common/RuntimeEnv.h"

namespace vesk::utils {

const std::shared_ptr<RuntimeEnv>& RuntimeEnv::global() {
  static const std::shared_ptr<RuntimeEnv> env = std::make_shared<RuntimeEnv>();
  return env;
}

std::shared_ptr<RuntimeEnv> RuntimeEnv::clone() const {
  return std::make_shared<RuntimeEnv>(*this);
}

}  // namespace vesk::utils
