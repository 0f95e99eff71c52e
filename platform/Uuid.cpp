/*
 * Makes version 4 UUID objects from kernel random bytes and hands their bytes back by value.
 */
#include "platform/Uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

namespace ostra::platform {

namespace {

bool fillRandom(CFUUIDBytes& bytes) {
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    // A call may deliver fewer bytes than asked, so the next one continues after them.
    filled += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

CFUUIDRef CFUUIDCreate() {
  CFUUIDBytes bytes{};
  if (!fillRandom(bytes)) {
    return nullptr;
  }
  // Byte 6 gets high nibble 4, so 0xAB becomes 0x4B.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return new Uuid(bytes);
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
  return uuid == nullptr ? CFUUIDBytes{} : uuid->bytes();
}

}  // namespace ostra::platform
