#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostra::platform {

// The one- and two-byte sequences of a stateless multi-byte charset that decode to one UTF-16
// unit each, and the units that encode alone to one or two bytes, looked up where ICU's
// converter walks its state table or trie and checks its callbacks. Filled from the converter
// itself, so a text of such sequences or units converts as ICU converts it; a text with any
// other is left to ICU whole. Immutable once filled, so any thread may read it.
class MultiByteTable {
 public:
  static constexpr char16_t kNone = 0xFFFF;

  MultiByteTable();

  void addSingle(std::uint8_t byte, char16_t unit) { singles_[byte] = unit; }
  void addPair(std::uint8_t lead, std::uint8_t trail, char16_t unit);
  // The bytes, one or two, a unit encodes to.
  void addUnit(char16_t unit, std::span<const std::uint8_t> bytes);
  void finish();

  // Whether any sequence of two bytes is in the table.
  bool hasPairs() const { return pages_.size() > 1; }

  // The units of the whole text, written into the room (which may grow and never shrinks);
  // nothing when a sequence is not in the table, a lead byte at the end included.
  std::optional<size_t> decode(std::span<const std::uint8_t> bytes, std::u16string& room) const;
  // The bytes of the whole text, likewise; nothing when a unit is not in the table.
  std::optional<size_t> encode(std::u16string_view text, std::vector<std::uint8_t>& room) const;

 private:
  using Page = std::array<char16_t, 256>;

  std::array<char16_t, 256> singles_;
  // Each lead byte's page of trail bytes; page 0 holds nothing, so a byte that leads nothing
  // needs no test of its own.
  std::array<std::uint16_t, 256> pageOf_{};
  std::vector<Page> pages_;
  bool asciiAsIs_ = false;
  // Each unit's bytes, first in the low byte, and their count above them; 0 for none. Flat
  // (256 KiB): one load a unit.
  std::vector<std::uint32_t> codes_;
  bool asciiEncodesAsIs_ = false;
};

}  // namespace ostra::platform
