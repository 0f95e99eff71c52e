/*
 * Keeps the keys already seen in one process-wide set under a mutex, so when several threads race
 * with a new key, one gets true.
 */
#include "support/diagnostics/WarningMessage.h"

#include <mutex>
#include <unordered_set>

namespace vesk::utils {

bool WarningMessage::check(const std::string& key) {
  static std::mutex mutex;
  static std::unordered_set<std::string> seen = [] {
    std::unordered_set<std::string> keys;
    keys.max_load_factor(1.0f);
    return keys;
  }();
  std::lock_guard<std::mutex> lock(mutex);
  return seen.insert(key).second;
}

}  // namespace vesk::utils
