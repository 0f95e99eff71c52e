/*
 * Converts 16-byte identifiers between raw bytes, hex text and newly created system UUIDs. Parsing
 * collects digits in pairs, and both text writers share one rule for where dashes go. An
 * identifier of all zero bytes counts as invalid.
 */
#include "support/common/Guid.h"

#include <cstring>
#include <iomanip>
#include <stdexcept>

#include "platform/Uuid.h"

namespace vesk::utils {

namespace {

// Bytes after which the text form has a dash.
bool dashAfter(size_t index) {
  // Splits the bytes 4-2-2-2-6, giving digit groups of 8-4-4-4-12.
  return index == 3 || index == 5 || index == 7 || index == 9;
}

}  // namespace

Guid Guid::create() {
  ostra::platform::CFUUIDRef uuid = ostra::platform::CFUUIDCreate();
  if (uuid == nullptr) {
    throw std::runtime_error("Guid::create: the system gave no UUID");
  }
  const Guid guid(ostra::platform::CFUUIDGetUUIDBytes(uuid));
  // The bytes were already copied out, so guid doesn't depend on the object.
  ostra::platform::CFRelease(uuid);
  return guid;
}

// A non-null pointer must have 16 readable bytes.
Guid::Guid(const uint8_t* bytes) {
  if (bytes != nullptr) {
    std::memcpy(bytes_.data(), bytes, bytes_.size());
  }
}

Guid::Guid(const std::string& text) {
  Bytes parsed{};
  size_t count = 0;
  bool haveHigh = false;
  char high = 0;
  for (const char c : text) {
    // Dashes are skipped wherever they stand, even inside a digit pair.
    if (c == '-') {
      continue;
    }
    // After 32 digits count is 16, so another digit is refused before it is written past the
    // array.
    if (!isValidHexChar(c) || count == parsed.size()) {
      return;
    }
    if (!haveHigh) {
      high = c;
      haveHigh = true;
      continue;
    }
    parsed[count++] = hexPairToChar(high, c);
    haveHigh = false;
  }
  // Only complete input reaches bytes_; 31 digits end with count 15 and a pending high digit, and
  // are dropped.
  if (count == parsed.size() && !haveHigh) {
    bytes_ = parsed;
  }
}

std::string Guid::str() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes_.size(); ++i) {
    text.push_back(kDigits[bytes_[i] >> 4]);
    text.push_back(kDigits[bytes_[i] & 0x0F]);
    if (dashAfter(i)) {
      text.push_back('-');
    }
  }
  return text;
}

bool Guid::isValid() const {
  for (const uint8_t byte : bytes_) {
    if (byte != 0) {
      return true;
    }
  }
  return false;
}

std::ostream& operator<<(std::ostream& stream, const Guid& guid) {
  const std::ios_base::fmtflags flags = stream.flags();
  const Guid::Bytes& bytes = guid.bytes();
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The width applies to one output only, so it is set again for each byte.
    stream << std::hex << std::setfill('0') << std::setw(2) << static_cast<unsigned>(bytes[i]);
    if (dashAfter(i)) {
      stream << '-';
    }
  }
  stream.flags(flags);
  return stream;
}

unsigned char hexDigitToChar(char digit) {
  if (digit >= '0' && digit <= '9') {
    return static_cast<unsigned char>(digit - '0');
  }
  if (digit >= 'a' && digit <= 'f') {
    return static_cast<unsigned char>(digit - 'a' + 10);
  }
  if (digit >= 'A' && digit <= 'F') {
    return static_cast<unsigned char>(digit - 'A' + 10);
  }
  // This equals the result for '0', so callers check isValidHexChar first.
  return 0;
}

bool isValidHexChar(char digit) {
  return (digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f') ||
         (digit >= 'A' && digit <= 'F');
}

unsigned char hexPairToChar(char high, char low) {
  // For '4' and 'f' this gives 4 * 16 + 15 = 79.
  return static_cast<unsigned char>(hexDigitToChar(high) * 16 + hexDigitToChar(low));
}

}  // namespace vesk::utils
