#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/PlatformString.h"
#include "platform/Utf8Scanner.h"

namespace ostra::platform {
namespace {

// The reference verdict: the platform codec scans sequence by sequence and refuses the text at
// the first ill-formed one.
bool scansWellFormed(std::string_view text) {
  return decodeUtf8(text).has_value();
}

TEST(Utf8ValidationTest, AgreesWithTheScannerOnEveryTextOfUpToThreeBytes) {
  std::string text;
  EXPECT_TRUE(isWellFormedUtf8(text));
  for (unsigned a = 0; a < 256; ++a) {
    text.assign(1, static_cast<char>(a));
    ASSERT_EQ(isWellFormedUtf8(text), scansWellFormed(text)) << a;
    for (unsigned b = 0; b < 256; ++b) {
      text.assign({static_cast<char>(a), static_cast<char>(b)});
      ASSERT_EQ(isWellFormedUtf8(text), scansWellFormed(text)) << a << " " << b;
      for (unsigned c = 0; c < 256; ++c) {
        text.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        ASSERT_EQ(isWellFormedUtf8(text), scansWellFormed(text)) << a << " " << b << " " << c;
      }
    }
  }
}

// Four bytes, each at an edge of some range of the table of well-formed forms.
TEST(Utf8ValidationTest, AgreesWithTheScannerOnFourBytesAtTheEdges) {
  const unsigned char edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
  std::string text(4, '\0');
  for (unsigned char a : edges) {
    for (unsigned char b : edges) {
      for (unsigned char c : edges) {
        for (unsigned char d : edges) {
          text = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                  static_cast<char>(d)};
          ASSERT_EQ(isWellFormedUtf8(text), scansWellFormed(text))
              << ::testing::PrintToString(text);
        }
      }
    }
  }
}

// ASCII is passed over a word at a time: a form must count wherever the words end.
TEST(Utf8ValidationTest, FindsAFormAtEveryOffsetPastAsciiRuns) {
  const std::string forms[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  const std::string faults[] = {"\x80", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xFF"};
  for (size_t run = 0; run < 40; ++run) {
    const std::string ascii(run, 'a');
    for (const std::string& form : forms) {
      EXPECT_TRUE(isWellFormedUtf8(ascii + form + ascii)) << run;
    }
    for (const std::string& fault : faults) {
      EXPECT_FALSE(isWellFormedUtf8(ascii + fault)) << run;
      EXPECT_FALSE(isWellFormedUtf8(ascii + fault + ascii)) << run;
    }
  }
}

TEST(Utf8ValidationTest, ZeroBytesAreCharacters) {
  EXPECT_TRUE(isWellFormedUtf8(std::string_view("\0\0a\0\xC3\xA9\0", 7)));
  EXPECT_FALSE(isWellFormedUtf8(std::string_view("\0\0a\0\xC3", 5)));
}

}  // namespace
}  // namespace ostra::platform
