#include "platform/MultiByteTable.h"

#include <algorithm>
#include <cstring>

namespace ostra::platform {
namespace {

// Bytes a block of text is copied by when all are ASCII, which much text is.
constexpr size_t kAsciiBlock = 16;

bool isAsciiBlock(const std::uint8_t* bytes) {
  std::uint64_t low;
  std::uint64_t high;
  std::memcpy(&low, bytes, sizeof low);
  std::memcpy(&high, bytes + sizeof low, sizeof high);
  return ((low | high) & 0x8080808080808080) == 0;
}

}  // namespace

MultiByteTable::MultiByteTable() : pages_(1) {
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

void MultiByteTable::finish() {
  asciiAsIs_ = true;
  for (unsigned byte = 0; byte < 0x80; ++byte) {
    asciiAsIs_ = asciiAsIs_ && singles_[byte] == byte;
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

}  // namespace ostra::platform
