#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostra::platform {

// A stateless single-byte charset's round trips, which convert a unit or byte by one look-up,
// where ICU's converter walks a trie and checks its callbacks. Filled from ICU's own converter: a
// byte is in it when ICU decodes it alone to one unit that ICU encodes back to that byte, so a
// text of such units, or bytes, converts as ICU converts it. Anything else is left to ICU whole.
// Immutable once filled.
class SingleByteTable {
 public:
  static constexpr char16_t kNone = 0xFFFF;

  SingleByteTable();

  void add(std::uint8_t byte, char16_t unit);
  void finish();

  // The bytes of the whole text, one a unit, written into the room (which may grow and never
  // shrinks); false when a unit is not in the table.
  bool encode(std::u16string_view text, std::vector<std::uint8_t>& room) const;
  // The units of the whole text, one a byte, likewise; false when a byte is not in the table.
  bool decode(std::string_view bytes, std::u16string& room) const;

 private:
  static constexpr std::int16_t kNoByte = -1;

  std::array<char16_t, 256> units_;
  // A flat table of every unit (128 KiB): one load a unit, where pages would take two.
  std::vector<std::int16_t> bytes_;
  // Whether bytes 0x00 to 0x7F are the ASCII characters both ways, so ASCII converts as it is.
  bool asciiAsIs_ = false;
};

}  // namespace ostra::platform
