#include "platform/MultiByteTable.h"

#include <algorithm>

#include "platform/AsciiBlock.h"

namespace ostra::platform {

MultiByteTable::MultiByteTable() : pages_(1), codes_(0x10000, 0) {
  singles_.fill(kNone);
  pages_[0].fill(kNone);
}

void MultiByteTable::addPair(std::uint8_t lead, std::uint8_t trail, char16_t unit) {
  if (pageOf_[lead] == 0) {
    pageOf_[lead] = static_cast<std::uint16_t>(pages_.size());
    pages_.emplace_back().fill(kNone);
  }
  pages_[pageOf_[lead]][trail] = unit;
}

void MultiByteTable::addUnit(char16_t unit, std::span<const std::uint8_t> bytes) {
  codes_[unit] = static_cast<std::uint32_t>(bytes.size()) << 16 | bytes[0] |
                 (bytes.size() > 1 ? static_cast<std::uint32_t>(bytes[1]) << 8 : 0);
}

void MultiByteTable::finish() {
  asciiAsIs_ = true;
  asciiEncodesAsIs_ = true;
  for (unsigned byte = 0; byte < 0x80; ++byte) {
    asciiAsIs_ = asciiAsIs_ && singles_[byte] == byte;
    asciiEncodesAsIs_ = asciiEncodesAsIs_ && codes_[byte] == (1u << 16 | byte);
  }
}

std::optional<size_t> MultiByteTable::decode(std::span<const std::uint8_t> bytes,
                                             std::u16string& room) const {
  // No sequence gives more units than it has bytes.
  if (room.size() < bytes.size()) {
    room.resize(bytes.size());
  }
  const std::uint8_t* in = bytes.data();
  const std::uint8_t* const end = in + bytes.size();
  // Through a pointer of its own: a unit store could alias the table, which the loop would
  // otherwise read again after each.
  char16_t* out = room.data();
  char16_t* const begin = out;
  const Page* const pages = pages_.data();
  while (in < end) {
    // Not widenBlock: see isAsciiBlock.
    if (asciiAsIs_ && end - in >= static_cast<std::ptrdiff_t>(kAsciiBlock) && isAsciiBlock(in)) {
      for (size_t k = 0; k < kAsciiBlock; ++k) {
        out[k] = in[k];
      }
      in += kAsciiBlock;
      out += kAsciiBlock;
      continue;
    }
    const char16_t single = singles_[*in];
    if (single != kNone) {
      *out++ = single;
      ++in;
      continue;
    }
    if (end - in < 2) {
      return std::nullopt;
    }
    const char16_t pair = pages[pageOf_[in[0]]][in[1]];
    if (pair == kNone) {
      return std::nullopt;
    }
    *out++ = pair;
    in += 2;
  }
  return static_cast<size_t>(out - begin);
}

// A block that is not all ASCII goes by the table whole, so the ASCII test is made once per
// block, not once per unit of text with few ASCII units.
std::optional<size_t> MultiByteTable::encode(std::u16string_view text,
                                             std::vector<std::uint8_t>& room) const {
  // No unit gives more than two bytes, so both are stored whatever the count.
  if (room.size() < text.size() * 2) {
    room.resize(text.size() * 2);
  }
  std::uint8_t* out = room.data();
  std::uint8_t* const begin = out;
  const std::uint32_t* const codes = codes_.data();
  for (size_t i = 0; i < text.size(); i += kAsciiBlock) {
    const size_t end = std::min(i + kAsciiBlock, text.size());
    if (asciiEncodesAsIs_ && end - i == kAsciiBlock && nonAsciiLanes(text.data() + i) == 0) {
      narrowBlock(text.data() + i, out);
      out += kAsciiBlock;
      continue;
    }
    for (size_t k = i; k < end; ++k) {
      const std::uint32_t code = codes[text[k]];
      if (code == 0) {
        return std::nullopt;
      }
      out[0] = static_cast<std::uint8_t>(code);
      out[1] = static_cast<std::uint8_t>(code >> 8);
      out += code >> 16;
    }
  }
  return static_cast<size_t>(out - begin);
}

}  // namespace ostra::platform
