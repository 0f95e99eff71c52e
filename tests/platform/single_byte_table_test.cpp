// Single-byte charsets convert by a table of their own; the table is tested through them in
// charset_test.cpp against ICU, and here alone, where a block's lanes and its tail can be aimed at.
#include "platform/SingleByteTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/AsciiBlock.h"

namespace ostra::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ASCII as it is, the euro sign at 0x80 and é at 0xE9; nothing at 0x81.
SingleByteTable latinTable() {
  SingleByteTable table;
  for (unsigned byte = 0; byte < 0x80; ++byte) {
    table.add(static_cast<std::uint8_t>(byte), static_cast<char16_t>(byte));
  }
  table.add(0x80, u'\u20AC');
  table.add(0xE9, u'\u00E9');
  table.finish();
  return table;
}

std::string asChars(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Every length across two blocks and a tail, with one other character at every place: those
// the table has convert, and one it lacks fails the whole text wherever it stands. The absent
// units include some whose low byte is ASCII, which a block narrowed without a look-up would
// take for that byte.
TEST(SingleByteTableTest, EveryPlaceInABlockAndItsTail) {
  const SingleByteTable table = latinTable();
  const struct {
    char16_t unit;
    int byte;  // -1: not in the table
  } units[] = {{u'\u20AC', 0x80}, {u'\u00E9', 0xE9}, {u'\u0161', -1}, {u'\uFF41', -1},
               {u'\u0080', -1},   {u'\u00FF', -1},   {u'\uFFFF', -1}};
  std::vector<std::uint8_t> bytesRoom;
  std::u16string unitsRoom;
  for (size_t length = 1; length <= 2 * kAsciiBlock + 7; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (const auto& [unit, byte] : units) {
        SCOPED_TRACE(testing::Message() << "length " << length << ", at " << at << ", U+"
                                        << std::hex << static_cast<unsigned>(unit));
        std::u16string text(length, u'a');
        text[at] = unit;
        Bytes expected(length, 'a');
        expected[at] = static_cast<std::uint8_t>(byte);
        ASSERT_EQ(table.encode(text, bytesRoom), byte >= 0);
        if (byte >= 0) {
          EXPECT_EQ(Bytes(bytesRoom.begin(), bytesRoom.begin() + length), expected);
          ASSERT_TRUE(table.decode(asChars(expected), unitsRoom));
          EXPECT_EQ(unitsRoom.substr(0, length), text);
        }
      }
      Bytes absent(length, 'a');
      absent[at] = 0x81;
      EXPECT_FALSE(table.decode(asChars(absent), unitsRoom)) << length << ", " << at;
    }
  }
}

// A charset whose ASCII characters are not at their own bytes looks every lane up.
TEST(SingleByteTableTest, AsciiAtOtherBytesIsLookedUp) {
  SingleByteTable table;
  for (unsigned byte = 0; byte < 0x80; ++byte) {
    table.add(static_cast<std::uint8_t>(byte ^ 0x80), static_cast<char16_t>(byte));
  }
  table.finish();
  const std::u16string text = u"plain ASCII text, long enough for blocks";
  Bytes expected;
  for (const char16_t unit : text) {
    expected.push_back(static_cast<std::uint8_t>(unit ^ 0x80));
  }
  std::vector<std::uint8_t> bytesRoom;
  ASSERT_TRUE(table.encode(text, bytesRoom));
  EXPECT_EQ(Bytes(bytesRoom.begin(), bytesRoom.begin() + text.size()), expected);
  std::u16string unitsRoom;
  ASSERT_TRUE(table.decode(asChars(expected), unitsRoom));
  EXPECT_EQ(unitsRoom.substr(0, text.size()), text);
  EXPECT_FALSE(table.decode(std::string(text.begin(), text.end()), unitsRoom));
}

// The lanes a block reports, for values at the edges of ASCII in every lane.
TEST(AsciiBlockTest, LanesAtOrAbove0x80AreReported) {
  for (const char16_t value :
       {0x00, 0x7F, 0x80, 0xFF, 0x100, 0x17F, 0x7FFF, 0x8000, 0xFF7F, 0xFFFF}) {
    for (size_t lane = 0; lane < kAsciiBlock; ++lane) {
      std::u16string units(kAsciiBlock, u'z');
      units[lane] = value;
      const unsigned expected = value >= 0x80 ? 1u << lane : 0;
      EXPECT_EQ(nonAsciiLanes(units.data()), expected)
          << std::hex << static_cast<unsigned>(value) << " " << lane;
      if (value <= 0xFF) {
        Bytes bytes(kAsciiBlock, 'z');
        bytes[lane] = static_cast<std::uint8_t>(value);
        EXPECT_EQ(nonAsciiLanes(bytes.data()), expected)
            << std::hex << static_cast<unsigned>(value) << " " << lane;
        std::u16string widened(kAsciiBlock, u'\0');
        widenBlock(bytes.data(), widened.data());
        EXPECT_EQ(widened, units);
      }
      if (value < 0x80) {
        Bytes narrowed(kAsciiBlock, 0);
        narrowBlock(units.data(), narrowed.data());
        EXPECT_EQ(narrowed[lane], value);
      }
    }
  }
}

}  // namespace
}  // namespace ostra::platform
