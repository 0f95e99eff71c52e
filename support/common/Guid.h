#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

namespace vesk::utils {

// A 16-byte identifier, all zero (and invalid) by default. Text form: lower
// case hexadecimal in groups of 8, 4, 4, 4 and 12 digits joined by "-".
class Guid {
 public:
  using Bytes = std::array<uint8_t, 16>;

  // A new random identifier from the system's UUID generator. Throws
  // std::runtime_error when the system gives none.
  static Guid create();

  Guid() = default;
  explicit Guid(const Bytes& bytes) : bytes_(bytes) {}
  // Copies 16 bytes; null gives the all-zero Guid.
  explicit Guid(const uint8_t* bytes);
  // Parses 32 hexadecimal digits of either case; "-" is skipped wherever it
  // stands. Anything else gives the all-zero Guid.
  explicit Guid(const std::string& text);

  std::string str() const;
  operator std::string() const { return str(); }

  const Bytes& bytes() const { return bytes_; }
  bool isValid() const;
  void zeroify() { bytes_.fill(0); }

  bool operator==(const Guid& other) const { return bytes_ == other.bytes_; }
  bool operator!=(const Guid& other) const { return bytes_ != other.bytes_; }
  // Lexicographic over the unsigned bytes, byte 0 first.
  bool operator<(const Guid& other) const { return bytes_ < other.bytes_; }

 private:
  Bytes bytes_{};
};

// Writes the text form. Leaves the stream's format flags as they were; the
// fill character stays '0'.
std::ostream& operator<<(std::ostream& stream, const Guid& guid);

// The value 0 to 15 of a hexadecimal digit; 0 for any other character.
unsigned char hexDigitToChar(char digit);
bool isValidHexChar(char digit);
// high * 16 + low, each as hexDigitToChar.
unsigned char hexPairToChar(char high, char low);

}  // namespace vesk::utils
