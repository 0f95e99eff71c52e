#include "platform/SingleByteTable.h"

#include <bit>

#include "platform/AsciiBlock.h"

namespace ostra::platform {
namespace {

template <typename Room>
void ensureRoom(Room& room, size_t count) {
  if (room.size() < count) {
    room.resize(count);
  }
}

}  // namespace

SingleByteTable::SingleByteTable() : bytes_(0x10000, kNoByte) {
  units_.fill(kNone);
}

void SingleByteTable::add(std::uint8_t byte, char16_t unit) {
  bytes_[unit] = byte;
  units_[byte] = unit;
}

void SingleByteTable::finish() {
  asciiAsIs_ = true;
  for (unsigned value = 0; value < 0x80; ++value) {
    asciiAsIs_ = asciiAsIs_ && units_[value] == value && bytes_[value] == static_cast<int>(value);
  }
}

// A block goes across as ASCII at once and only its other lanes are looked up, or every lane
// when the charset's ASCII is not as it is. kNoByte is the only negative entry: or-ed over a
// block, it shows in the sign, tested once a block.
bool SingleByteTable::encode(std::u16string_view text, std::vector<std::uint8_t>& room) const {
  ensureRoom(room, text.size());
  // Through pointers of their own: a byte store could alias the vectors', which the loop would
  // otherwise read again after each.
  std::uint8_t* const out = room.data();
  const std::int16_t* const bytes = bytes_.data();
  const char16_t* const in = text.data();
  const unsigned allLanes = (1u << kAsciiBlock) - 1;
  size_t i = 0;
  for (; i + kAsciiBlock <= text.size(); i += kAsciiBlock) {
    unsigned lanes = asciiAsIs_ ? nonAsciiLanes(in + i) : allLanes;
    narrowBlock(in + i, out + i);
    int missing = 0;
    for (; lanes != 0; lanes &= lanes - 1) {
      const size_t k = i + static_cast<size_t>(std::countr_zero(lanes));
      const int byte = bytes[in[k]];
      missing |= byte;
      out[k] = static_cast<std::uint8_t>(byte);
    }
    if (missing < 0) {
      return false;
    }
  }
  int missing = 0;
  for (; i < text.size(); ++i) {
    const int byte = bytes[in[i]];
    missing |= byte;
    out[i] = static_cast<std::uint8_t>(byte);
  }
  return missing >= 0;
}

bool SingleByteTable::decode(std::string_view bytes, std::u16string& room) const {
  ensureRoom(room, bytes.size());
  const auto* const in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  char16_t* const out = room.data();
  const unsigned allLanes = (1u << kAsciiBlock) - 1;
  size_t i = 0;
  for (; i + kAsciiBlock <= bytes.size(); i += kAsciiBlock) {
    unsigned lanes = asciiAsIs_ ? nonAsciiLanes(in + i) : allLanes;
    widenBlock(in + i, out + i);
    bool missing = false;
    for (; lanes != 0; lanes &= lanes - 1) {
      const size_t k = i + static_cast<size_t>(std::countr_zero(lanes));
      const char16_t unit = units_[in[k]];
      missing |= unit == kNone;
      out[k] = unit;
    }
    if (missing) {
      return false;
    }
  }
  bool missing = false;
  for (; i < bytes.size(); ++i) {
    const char16_t unit = units_[in[i]];
    missing |= unit == kNone;
    out[i] = unit;
  }
  return !missing;
}

}  // namespace ostra::platform
