#include "support/text/StringConversion.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vesk::utils {
namespace {

template <typename F>
std::string rangeErrorText(F&& f) {
  try {
    f();
  } catch (const std::range_error& error) {
    return error.what();
  }
  return "no range_error";
}

constexpr const char* kFromBytes = "wstring_convert: from_bytes error";
constexpr const char* kToBytes = "wstring_convert: to_bytes error";

TEST(TextConversionTest, Utf8ToUtf16) {
  struct Case {
    std::string utf8;
    std::u16string units;
  };
  const Case cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xEF\xBB\xBF", u"\uFEFF"},  // a byte-order mark is just a character
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(castToString16(c.utf8), c.units);
    EXPECT_EQ(castToUtf16String(c.utf8), std::wstring(c.units.begin(), c.units.end()));
    EXPECT_EQ(castToUtf8String(castToUtf16String(c.utf8)), c.utf8);
  }
  EXPECT_EQ(castToString16("\xF0\x9F\x98\x80").size(), 2u);
  EXPECT_EQ(castToString16("abc").size(), 3u);
}

TEST(TextConversionTest, MalformedUtf8ThrowsFromBytesError) {
  const std::string cases[] = {
      "\xC3\x28",
      "\xE2\x82",
      "a\xF0\x9F\x98",
      "\x80",
      "\xC0\x80",
      "\xE0\x80\xAF",
      "\xED\xA0\x80" /* surrogate */,
      "\xF4\x90\x80\x80",
      "\xFF",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    EXPECT_EQ(rangeErrorText([&] { castToString16(c); }), kFromBytes);
    EXPECT_EQ(rangeErrorText([&] { castToUtf16String(c); }), kFromBytes);
  }
}

TEST(TextConversionTest, SurrogatePairsOnlySurviveTheWideWayBack) {
  const std::u16string pair = castToString16("\xF0\x9F\x98\x80");
  ASSERT_EQ(pair, (std::u16string{0xD83D, 0xDE00}));
  EXPECT_EQ(rangeErrorText([&] { castToUtf8String(pair); }), kToBytes);

  const std::wstring wide = castToUtf16String(pair);
  EXPECT_EQ(wide, (std::wstring{0xD83D, 0xDE00}));
  EXPECT_EQ(castToUtf8String(wide), "\xF0\x9F\x98\x80");

  EXPECT_EQ(castToUtf8String(std::u16string(u"a\u00E9\u20AC\uFFFF")),
            "a\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF");
}

TEST(TextConversionTest, InvalidUnitSequencesThrowToBytesError) {
  const std::wstring wideCases[] = {
      {0xD83D},          // high surrogate at the end
      {0xD83D, L'x'},    // high surrogate without its low half
      {0xDE00},          // low surrogate alone
      {0xDE00, 0xD83D},  // halves in the wrong order
      {0x1F600},         // a code point, not a UTF-16 unit
      {L'a', 0x110000},
  };
  for (const std::wstring& c : wideCases) {
    EXPECT_EQ(rangeErrorText([&] { castToUtf8String(c); }), kToBytes);
  }
  for (const char16_t unit :
       {char16_t(0xD800), char16_t(0xDBFF), char16_t(0xDC00), char16_t(0xDFFF)}) {
    EXPECT_EQ(rangeErrorText([&] { castToUtf8String(std::u16string(1, unit)); }), kToBytes);
  }
}

TEST(TextConversionTest, WideningUtf16UnitsKeepsThemUnchanged) {
  const std::u16string units{u'a', 0xD83D, 0xDE00, 0xFFFF};
  EXPECT_EQ(castToUtf16String(units), (std::wstring{L'a', 0xD83D, 0xDE00, 0xFFFF}));
}

TEST(TextConversionTest, Iequals) {
  EXPECT_TRUE(iequals("Hello World", "hELLO wORLD"));
  EXPECT_TRUE(iequals("", ""));
  EXPECT_FALSE(iequals("abc", "abcd"));
  EXPECT_FALSE(iequals("abc", "abd"));
  EXPECT_TRUE(iequals("\xC3\xA9", "\xC3\xA9"));
  EXPECT_FALSE(iequals("\xC3\xA9", "\xC3\x89"));  // not ASCII: not folded in the C locale
}

TEST(TextConversionTest, NextUtf8CodePoint) {
  struct Case {
    std::string bytes;
    char32_t cp;
    bool error;
    size_t consumed;
  };
  const Case cases[] = {
      {"A", U'A', false, 1},
      {"\xC3\xA9", 0xE9, false, 2},
      {"\xE2\x82\xAC", 0x20AC, false, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, false, 4},
      {"\xE2\x82", 0, true, 2},  // cut off: stops at the end
      {"\xC3", 0, true, 1},
      {"\xC3\x28", 0, true, 2},  // malformed continuation consumed
      {"\xE2\x28\xAC", 0, true, 2},
      {"\x80", 0, true, 1},
      {"\xF8\x80", 0, true, 1},
      {"\xC0\x80", 0, false, 2},                 // overlong: not rejected
      {"\xED\xA0\x80", 0xD800, false, 3},        // surrogate: not rejected
      {"\xF7\xBF\xBF\xBF", 0x1FFFFF, false, 4},  // above U+10FFFF: not rejected
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::string::const_iterator it = c.bytes.begin();
    bool error = false;
    EXPECT_EQ(nextUtf8CodePoint(it, c.bytes.end(), error), c.cp);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(static_cast<size_t>(it - c.bytes.begin()), c.consumed);
  }

  const std::string empty;
  std::string::const_iterator it = empty.begin();
  bool error = true;  // never cleared
  EXPECT_EQ(nextUtf8CodePoint(it, empty.end(), error), 0u);
  EXPECT_TRUE(error);
}

TEST(TextConversionTest, PushUtf8) {
  struct Case {
    char32_t cp;
    std::string bytes;
  };
  const Case cases[] = {
      {0, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xD800, "\xED\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, ""},
      {0xFFFFFFFF, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.cp));
    std::string text = "x";
    pushUtf8(text, c.cp);
    EXPECT_EQ(text, "x" + c.bytes);
  }
}

TEST(TextConversionTest, PushAndNextRoundTripEveryCodePoint) {
  std::string text;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    pushUtf8(text, cp);
  }
  std::string::const_iterator it = text.begin();
  bool error = false;
  char32_t expected = 0;
  while (it != text.end()) {
    const char32_t cp = nextUtf8CodePoint(it, text.end(), error);
    if (cp != expected) {
      FAIL() << "expected " << static_cast<uint32_t>(expected) << " got "
             << static_cast<uint32_t>(cp);
    }
    ++expected;
  }
  EXPECT_FALSE(error);
  EXPECT_EQ(expected, 0x110000u);
}

TEST(TextConversionTest, WideStreamOperatorsConvertAndFormatTheWholeText) {
  std::wostringstream out;
  out << std::string("\xE2\x82\xAC") << L'|' << std::setw(5) << std::setfill(L'*')
      << "\xC3\xA9t\xC3\xA9";
  EXPECT_EQ(out.str(), L"\u20AC|**\u00E9t\u00E9");

  std::wostringstream bad;
  EXPECT_EQ(rangeErrorText([&] { bad << std::string("\xC3\x28"); }), kFromBytes);
  std::wostringstream null;
  null << static_cast<const char*>(nullptr);
  EXPECT_TRUE(null.bad());
}

}  // namespace
}  // namespace vesk::utils
