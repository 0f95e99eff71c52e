// Multi-byte charsets decode their one- and two-byte sequences by a table of their own; the
// table is tested through them in charset_test.cpp, and here alone.
#include "platform/MultiByteTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostra::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The table alone: what it holds, and nothing for what it does not.
TEST(MultiByteTableTest, DecodesOnlyWhatItHolds) {
  MultiByteTable table;
  for (unsigned byte = 0; byte < 0x80; ++byte) {
    table.addSingle(static_cast<std::uint8_t>(byte), static_cast<char16_t>(byte));
  }
  table.addPair(0x82, 0xA0, u'\u3042');
  table.finish();
  EXPECT_TRUE(table.hasPairs());
  std::u16string room;
  const struct {
    Bytes bytes;
    std::optional<std::u16string> text;
  } cases[] = {
      {{}, u""},
      {{'a', 0x82, 0xA0, 'b'}, u"a\u3042b"},
      {Bytes(40, 'x'), std::u16string(40, u'x')},
      {{0x82}, std::nullopt},
      {{0x82, 0xA1}, std::nullopt},
      {{0x83, 0xA0}, std::nullopt},
      {{0xA0}, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<size_t> units = table.decode(c.bytes, room);
    ASSERT_EQ(units.has_value(), c.text.has_value());
    if (units) {
      EXPECT_EQ(std::u16string(room.data(), *units), *c.text);
    }
  }
}

}  // namespace
}  // namespace ostra::platform
