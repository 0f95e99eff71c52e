/*
 * Checks a 128-bit identifier in both directions, bytes to text and text to bytes, against one
 * fixed value and its known text. Malformed text must produce the all-zero Guid, which doubles as
 * the invalid value, so the parsing tests check equality and isValid() together. Ordering,
 * streaming, random creation and the hex digit helpers are covered after that.
 */
#include "support/common/Guid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iomanip>
#include <set>
#include <sstream>
#include <string>

namespace vesk::utils {
namespace {

// Every byte has a different value, so a swapped, dropped or repeated byte shows up in the
// comparison.
Guid::Bytes counting() {
  Guid::Bytes bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(i);
  }
  return bytes;
}

constexpr const char* kCountingText = "00010203-0405-0607-0809-0a0b0c0d0e0f";

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

TEST(GuidTest, TextFormGroupsLowerCaseHexWithDashes) {
  const Guid guid(counting());
  EXPECT_EQ(guid.str(), kCountingText);
  // 32 hex digits plus 4 dashes.
  EXPECT_EQ(guid.str().size(), 36u);
  EXPECT_EQ(static_cast<std::string>(guid), kCountingText);

  Guid::Bytes high{};
  // 0xAB has its top bit set, so a byte widened as a signed value would print wrongly.
  high.fill(0xAB);
  EXPECT_EQ(Guid(high).str(), "abababab-abab-abab-abab-abababababab");
  EXPECT_EQ(Guid().str(), "00000000-0000-0000-0000-000000000000");
}

TEST(GuidTest, ParsingAcceptsCaseAndDashVariants) {
  const std::string text = kCountingText;
  std::string noDashes = text;
  noDashes.erase(std::remove(noDashes.begin(), noDashes.end(), '-'), noDashes.end());
  // Dashes may stand anywhere or be absent, even between the two digits of one byte: "0-0-0-1"
  // reads as bytes 00 and 01.
  const std::string cases[] = {
      text,
      upper(text),
      noDashes,
      "-" + text + "--",
      "0-0-0-1-0-2-0-3-0405060708090a0b0c0d0e0f",
      "00010203-0405-0607-0809-0A0b0C0d0E0f",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    const Guid guid(c);
    EXPECT_EQ(guid.bytes(), counting());
    EXPECT_TRUE(guid.isValid());
  }
}

TEST(GuidTest, MalformedTextGivesTheInvalidZeroGuid) {
  const std::string text = kCountingText;
  // The last case passes its length of 37 explicitly to keep the embedded null character. A parser
  // that merely skipped that character would find 32 good digits and accept the text.
  const std::string cases[] = {
      "",
      "----",
      text.substr(0, text.size() - 1),  // one digit missing (odd count)
      text.substr(0, text.size() - 2),  // one byte missing
      text + "0",                       // odd extra digit
      text + "00",                      // a seventeenth byte
      "{" + text + "}",
      " " + text,
      "0g010203-0405-0607-0809-0a0b0c0d0e0f",
      std::string("00010203-0405-0607-0809-0a0b0c0d0e0\0f", 37),
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    const Guid guid(c);
    EXPECT_EQ(guid, Guid());
    EXPECT_FALSE(guid.isValid());
  }
}

TEST(GuidTest, ComparesBytewiseAndOrdersUnsignedBytesFromByteZero) {
  Guid::Bytes a{};
  Guid::Bytes b{};
  // b differs from a only in the last byte and c only in the first, so a < b < c holds only if
  // byte zero weighs most and 0x80 counts as 128.
  b[15] = 1;
  Guid::Bytes c{};
  c[0] = 0x80;  // would sort first if bytes were compared as signed
  EXPECT_LT(Guid(a), Guid(b));
  EXPECT_LT(Guid(b), Guid(c));
  EXPECT_FALSE(Guid(c) < Guid(c));
  EXPECT_EQ(Guid(b), Guid(b));
  EXPECT_NE(Guid(a), Guid(b));
  EXPECT_TRUE(Guid(b).isValid());

  Guid cleared(c);
  cleared.zeroify();
  EXPECT_EQ(cleared, Guid());
}

TEST(GuidTest, ByteArrayAndPointerConstructorsCopy) {
  const Guid::Bytes bytes = counting();
  EXPECT_EQ(Guid(bytes.data()).bytes(), bytes);
  // The cast selects the pointer constructor, where null gives the zero Guid instead of being
  // read.
  EXPECT_EQ(Guid(static_cast<const uint8_t*>(nullptr)), Guid());
}

TEST(GuidTest, StreamWritesTextAndRestoresFormatFlags) {
  std::ostringstream out;
  // If hex mode leaked out of the Guid output, 255 would appear as "ff". The width of 4 turns 7
  // into 0007, which exposes the fill character.
  out << Guid(counting()) << ' ' << 255 << ' ' << std::setw(4) << 7;
  // Decimal output is back; the fill character stays '0'.
  EXPECT_EQ(out.str(), std::string(kCountingText) + " 255 0007");
}

TEST(GuidTest, CreateGivesDistinctVersion4Guids) {
  std::set<Guid> seen;
  for (int i = 0; i < 100; ++i) {
    const Guid guid = Guid::create();
    EXPECT_TRUE(guid.isValid());
    // The upper half of byte 6 holds the version, and the top two bits of byte 8 hold the variant,
    // which must be binary 10.
    EXPECT_EQ(guid.bytes()[6] >> 4, 4);
    EXPECT_EQ(guid.bytes()[8] & 0xC0, 0x80);
    EXPECT_EQ(Guid(guid.str()), guid);
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(GuidTest, HexHelpers) {
  struct Case {
    char c;
    bool valid;
    unsigned value;
  };
  // '/' and ':' are the ASCII neighbours of '0' and '9', and 'g' follows 'f', so off-by-one ranges
  // are caught. An invalid character yields 0 just as '0' does, so validity has to be asked
  // separately.
  const Case cases[] = {{'0', true, 0},  {'9', true, 9},   {'a', true, 10}, {'f', true, 15},
                        {'A', true, 10}, {'F', true, 15},  {'g', false, 0}, {'G', false, 0},
                        {'-', false, 0}, {'\0', false, 0}, {'/', false, 0}, {':', false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c);
    EXPECT_EQ(isValidHexChar(c.c), c.valid);
    EXPECT_EQ(hexDigitToChar(c.c), c.value);
  }
  EXPECT_EQ(hexPairToChar('f', 'F'), 255);
  EXPECT_EQ(hexPairToChar('1', '0'), 16);
  // The invalid 'x' counts as 0, giving 0 * 16 + 7 = 7 with no sign of an error.
  EXPECT_EQ(hexPairToChar('x', '7'), 7);
}

}  // namespace
}  // namespace vesk::utils
