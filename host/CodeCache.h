// Code-cache data of the host's engine.
//
// The engine checks a cache only against the length of the source it is used
// for: it takes a cache made for another source of the same length and then
// runs that other source's code, and it takes damaged bytes as well. So the
// host's cache bytes begin with a key of their own, the source's length and
// hash and the hash of the engine's bytes, and a cache is handed to the engine
// only for the very source it was made from and only as it was made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/HostTypes.h"

struct napi_code_cache_data__ {
  std::vector<uint8_t> bytes;  // the host's key, then the engine's bytes
  bool valid = false;          // well formed and, once used, accepted
};

namespace ostra::host {

class CodeCacheKey {
 public:
  static constexpr size_t kSize = 32;

  explicit CodeCacheKey(const std::u16string& source);

  // The cache bytes for this source: the key, then the engine's bytes.
  std::vector<uint8_t> seal(const uint8_t* engineBytes, size_t length) const;
  // Whether bytes carry a key and the engine's bytes it was sealed with.
  static bool wellFormed(const std::vector<uint8_t>& bytes);
  // Whether bytes were sealed for this source.
  bool matches(const std::vector<uint8_t>& bytes) const;

 private:
  uint64_t units_;
  uint64_t hash_;
};

// The UTF-16 text of a JavaScript string, exactly as the engine holds it.
napi_status sourceUnits(napi_env env, napi_value source, std::u16string* result);

}  // namespace ostra::host
