#pragma once

#include <cstdint>
#include <memory>

#include "binding/scripts/CodeCacheData.h"
#include "binding/scripts/ScriptCacheKey.h"
#include "support/common/Buffer.h"

namespace vesk::krel {

// The embedder's keeper of code-cache bytes between runs. The library never
// owns one.
class CodeCacheDelegate {
 public:
  // What requestCodeCache answers.
  enum Request : int32_t { kNoCodeCache = 0, kGenerateCodeCache = 1, kUseCodeCache = 2 };

  virtual ~CodeCacheDelegate() = default;
  // kUseCodeCache places the bytes in the out-pointer.
  virtual int32_t requestCodeCache(const ScriptCacheKey& key,
                                   std::shared_ptr<utils::Buffer>& bytes) = 0;
  // New bytes for the key; an empty pointer when none were made, or when the
  // engine refused the bytes requestCodeCache gave.
  virtual void storeCodeCache(const ScriptCacheKey& key,
                              const std::shared_ptr<CodeCacheData>& data) = 0;
  // Asked after kGenerateCodeCache: 1 compiles eagerly for a fuller cache.
  virtual int32_t compileModeForCodeCache() = 0;
};

}  // namespace vesk::krel
