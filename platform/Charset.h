#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostra::platform {

// A character set known by one of its IANA names, converting between its bytes and text, as
// UTF-8 or as UTF-16 units. Conversions never substitute: a failure gives nothing. Every character,
// U+0000 included, is carried both ways; lengths decide where text ends, never a zero byte.
//
// Byte-order marks: UTF-8, UTF-16LE, UTF-16BE, UTF-32LE and UTF-32BE neither read nor write
// one; a leading U+FEFF is an ordinary character. UTF-16 and UTF-32 decode a leading mark as the
// byte order and drop it (big-endian without one) and encode a mark followed by little-endian
// units, except for empty text, which gives no bytes.
//
// Bytes 0x00 to 0x7F of a charset built on ASCII are ASCII wherever its standard has them so,
// whatever ICU's table behind the name does with them.
//
// A value may be used on any thread: each thread converts with converters of its own.
class Charset {
 public:
  // Nothing for a name that is not an IANA name or alias of a character set the converter has.
  // The name is matched whole and without regard to ASCII case; nothing else is loosened.
  static std::optional<Charset> find(std::string_view name);
  // Every name find knows is shorter than this by more than one UTF-8 character, so a name
  // read into this many bytes or units and cut short there is refused like the whole name.
  static constexpr size_t kNameRoom = 64;

  // Nothing when the text is not well-formed UTF-8 or has a character the charset cannot
  // represent.
  std::optional<std::vector<std::uint8_t>> encode(std::string_view text) const;
  // Well-formed UTF-8; nothing when the bytes are not valid in the charset or decode to text
  // that has no UTF-8 form (an unpaired surrogate).
  std::optional<std::string> decode(std::span<const std::uint8_t> bytes) const;

  // The same conversions with text as UTF-16 units, the JavaScript engine's own form, which
  // spares the charsets other than UTF-8 a conversion each way. An unpaired surrogate fails
  // like ill-formed UTF-8; the results agree with the UTF-8 forms in every case.
  std::optional<std::vector<std::uint8_t>> encode(std::u16string_view text) const;
  std::optional<std::u16string> decodeUtf16(std::span<const std::uint8_t> bytes) const;

  // The UTF-16 forms into a caller's room, which a caller converting again and again keeps
  // between calls so that it allocates only when a result outgrows it: the result is the count
  // of its first elements, nothing on failure. The room may grow and never shrinks; beyond the
  // result its contents are unspecified.
  std::optional<size_t> encodeInto(std::u16string_view text, std::vector<std::uint8_t>& room) const;
  std::optional<size_t> decodeUtf16Into(std::span<const std::uint8_t> bytes,
                                        std::u16string& room) const;

  // UTF-8 converts by validation alone, so the UTF-8 forms are its fast ones.
  bool isUtf8() const { return utf8_; }

  // Two names of one character set give equal values.
  bool operator==(const Charset& other) const;

 private:
  static std::optional<Charset> lookUp(std::string_view name);

  Charset(const char* converterName, bool utf8, bool pcControls)
      : converterName_(converterName), utf8_(utf8), pcControls_(pcControls) {}

  // The converter's own name, in data that lives as long as the process.
  const char* converterName_;
  bool utf8_;
  // The converter has SUB, FS and DEL rotated as IBM's PC tables have them.
  bool pcControls_;
};

}  // namespace ostra::platform
