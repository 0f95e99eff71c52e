#pragma once

#include <array>
#include <cstdint>

#include "platform/ObjectRuntime.h"

namespace ostra::platform {

using CFUUIDBytes = std::array<uint8_t, 16>;

// A random (version 4) UUID object.
class Uuid : public objc_object {
 public:
  explicit Uuid(const CFUUIDBytes& bytes) : bytes_(bytes) {}
  const CFUUIDBytes& bytes() const { return bytes_; }

 private:
  ~Uuid() override = default;

  const CFUUIDBytes bytes_;
};

using CFUUIDRef = Uuid*;

// A new UUID from 16 bytes of the kernel's random source with the RFC 4122
// version-4 and variant bits set; the caller owns it (CFRelease). Null when
// the random source fails.
CFUUIDRef CFUUIDCreate();

// The 16 bytes in order; all zero for null.
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);

}  // namespace ostra::platform
