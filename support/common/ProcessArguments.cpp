#include "support/common/ProcessArguments.h"

#include <cstddef>
#include <stdexcept>

namespace vesk::utils {

namespace {

std::vector<std::string>& storedArguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

}  // namespace

void setArgValues(int count, const char* const* arguments) {
  if (count > 0 && arguments == nullptr) {
    throw std::invalid_argument("setArgValues: no argument array");
  }
  std::vector<std::string>& stored = storedArguments();
  // A negative count converts to a size beyond max_size(): resize throws
  // std::length_error and leaves the stored arguments as they were.
  stored.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* argument = arguments[i];
    stored[static_cast<size_t>(i)] = argument == nullptr ? "" : argument;
  }
}

const std::vector<std::string>& getArgValues() {
  return storedArguments();
}

}  // namespace vesk::utils
