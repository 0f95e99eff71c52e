#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "support/common/Buffer.h"

namespace vesk::krel {

// A private copy of code-cache bytes the engine produced, for the embedder.
class CodeCacheData : public utils::Buffer {
 public:
  CodeCacheData(const uint8_t* bytes, size_t size);

  const uint8_t* data() const override { return data_.get(); }
  size_t size() const override { return size_; }
  std::string mimeType() const override { return {}; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_;
};

}  // namespace vesk::krel
