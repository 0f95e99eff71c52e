/*
 * Makes, wraps and checks code-cache bytes behind the napi calls on napi_code_cache_data. Making
 * one reads the source's UTF-16 units, asks the vm.Script object for its cached data and seals the
 * two into one byte string; wrapping a buffer copies it and records whether it is well formed.
 * CodeCacheKey::matches tells whether such bytes belong to a given source. The caller owns each
 * data object until it destroys it.
 */
#include "host/CodeCache.h"

#include <cstring>

#include "host/HostEngine.h"
#include "host/HostExtensions.h"
#include "host/NapiHelpers.h"

namespace ostra::host {

namespace {

// Key layout by byte offset: 0-3 magic, 4-7 format, 8-15 source length in units, 16-23 source
// hash, 24-31 hash of the engine's bytes. seal writes this order, and wellFormed and matches read
// at these offsets, so they must change together with kSize.
constexpr uint8_t kMagic[4] = {'O', 'S', 'T', 'C'};
constexpr uint32_t kFormat = 1;

// Lowest byte first, whatever the machine's own order: 0x0102 in 4 bytes becomes 02 01 00 00, and
// getWord reads it back.
void putWord(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

uint64_t getWord(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= static_cast<uint64_t>(in[i]) << (8 * i);
  }
  return value;
}

// FNV-1a.
uint64_t hashBytes(const uint8_t* bytes, size_t length) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

CodeCacheKey::CodeCacheKey(const std::u16string& source)
    : units_(source.size()),
      hash_(hashBytes(reinterpret_cast<const uint8_t*>(source.data()),
                      source.size() * sizeof(char16_t))) {}

std::vector<uint8_t> CodeCacheKey::seal(const uint8_t* engineBytes, size_t length) const {
  std::vector<uint8_t> bytes(kMagic, kMagic + sizeof(kMagic));
  bytes.reserve(kSize + length);
  putWord(bytes, kFormat, 4);
  putWord(bytes, units_, 8);
  putWord(bytes, hash_, 8);
  putWord(bytes, hashBytes(engineBytes, length), 8);
  if (length > 0) {
    bytes.insert(bytes.end(), engineBytes, engineBytes + length);
  }
  return bytes;
}

bool CodeCacheKey::wellFormed(const std::vector<uint8_t>& bytes) {
  // The size test comes first so that the reads after it stay inside the buffer. It is strict, so
  // a bare key with no engine bytes behind it is refused.
  return bytes.size() > kSize && std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) == 0 &&
         getWord(bytes.data() + 4, 4) == kFormat &&
         getWord(bytes.data() + 24, 8) == hashBytes(bytes.data() + kSize, bytes.size() - kSize);
}

bool CodeCacheKey::matches(const std::vector<uint8_t>& bytes) const {
  return wellFormed(bytes) && getWord(bytes.data() + 8, 8) == units_ &&
         getWord(bytes.data() + 16, 8) == hash_;
}

napi_status sourceUnits(napi_env env, napi_value source, std::u16string* result) {
  // The first call, without a buffer, only reports the length. The second needs room for length +
  // 1 units because Node also writes a NUL, which lands on the string's own terminator.
  size_t length = 0;
  OSTRA_STATUS_CALL(napi_get_value_string_utf16(env, source, nullptr, 0, &length));
  result->assign(length, u'\0');
  return napi_get_value_string_utf16(env, source, result->data(), length + 1, &length);
}

namespace ext {

napi_status napi_is_code_caching_supported(bool* result) {
  OSTRA_CHECK_ARG(result != nullptr);
  *result = true;
  return napi_ok;
}

napi_status napi_create_code_cache_data(napi_script script, napi_value source,
                                        napi_code_cache_data* result) {
  HostEngine* engine = HostEngine::here();
  OSTRA_CHECK_ARG(engine != nullptr && result != nullptr);
  *result = nullptr;
  auto scriptValue = reinterpret_cast<napi_value>(script);
  if (!engine->isScript(scriptValue) || source == nullptr) {
    return engine->finish(napi_invalid_arg);
  }
  napi_env env = engine->env();
  std::u16string units;
  napi_status status = sourceUnits(env, source, &units);
  if (status != napi_ok) {
    return engine->finish(status);
  }
  napi_value buffer = nullptr;
  status = engine->callMethod(scriptValue, "createCachedData", 0, nullptr, &buffer);
  void* bytes = nullptr;
  size_t length = 0;
  if (status == napi_ok) {
    status = napi_get_buffer_info(env, buffer, &bytes, &length);
  }
  if (status != napi_ok) {
    return engine->finish(status);
  }
  auto* data = new napi_code_cache_data__;
  data->bytes = CodeCacheKey(units).seal(static_cast<const uint8_t*>(bytes), length);
  // An empty result is sealed all the same but marked not valid, in agreement with wellFormed.
  data->valid = length > 0;
  *result = data;
  return engine->finish(napi_ok);
}

napi_status napi_create_code_cache_data_from_buffer(const uint8_t* data, size_t length,
                                                    napi_code_cache_data* result) {
  OSTRA_CHECK_ARG(result != nullptr && (data != nullptr || length == 0));
  auto* cache = new napi_code_cache_data__;
  if (length > 0) {
    cache->bytes.assign(data, data + length);
  }
  // Malformed or empty bytes still yield an object and napi_ok; only this flag tells them apart.
  cache->valid = CodeCacheKey::wellFormed(cache->bytes);
  *result = cache;
  return napi_ok;
}

napi_status napi_code_cache_data_is_valid(napi_code_cache_data data, bool* result) {
  OSTRA_CHECK_ARG(data != nullptr && result != nullptr);
  *result = data->valid;
  return napi_ok;
}

// The pointer reaches into data's own vector, so it must not be used once data is destroyed.
napi_status napi_get_value_code_cache(napi_code_cache_data data, const uint8_t** bytes,
                                      size_t* length) {
  OSTRA_CHECK_ARG(data != nullptr && bytes != nullptr && length != nullptr);
  *bytes = data->bytes.empty() ? nullptr : data->bytes.data();
  *length = data->bytes.size();
  return napi_ok;
}

napi_status napi_destory_code_cache_data(napi_code_cache_data data) {
  OSTRA_CHECK_ARG(data != nullptr);
  delete data;
  return napi_ok;
}

}  // namespace ext

}  // namespace ostra::host
