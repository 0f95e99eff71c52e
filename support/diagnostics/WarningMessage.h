#pragma once

#include <string>

namespace vesk::utils {

class WarningMessage {
 public:
  WarningMessage() = delete;

  // True the first time the key is seen in this process, false afterwards.
  static bool check(const std::string& key);
};

}  // namespace vesk::utils
