#pragma once

#include <cstddef>

namespace vesk::krel::detail {

// find on an unordered map that holds a few entries as a rule (a Context's
// classes, a class's casts): below the bound a walk of its list costs less
// than the division that picks a bucket.
template <typename Map, typename Key>
auto findInSmallMap(Map& map, const Key& key) -> decltype(map.begin()) {
  constexpr size_t kWalkBound = 8;
  if (map.size() > kWalkBound) {
    return map.find(key);
  }
  for (auto entry = map.begin(); entry != map.end(); ++entry) {
    if (entry->first == key) {
      return entry;
    }
  }
  return map.end();
}

}  // namespace vesk::krel::detail
