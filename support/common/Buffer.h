#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vesk::utils {

// Bytes handed between the framework and its embedder, always held by a
// std::shared_ptr.
class Buffer : public std::enable_shared_from_this<Buffer> {
 public:
  virtual ~Buffer() = default;
  virtual const uint8_t* data() const = 0;
  virtual size_t size() const = 0;
  virtual std::string mimeType() const = 0;
};

}  // namespace vesk::utils
