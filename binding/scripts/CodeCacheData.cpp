/*
 * Copies the bytes at construction, so the caller may free its own afterwards.
 */
#include "binding/scripts/CodeCacheData.h"

#include <algorithm>

namespace vesk::krel {

CodeCacheData::CodeCacheData(const uint8_t* bytes, size_t size)
    : data_(std::make_unique<uint8_t[]>(size)), size_(size) {
  std::copy_n(bytes, size, data_.get());
}

}  // namespace vesk::krel
