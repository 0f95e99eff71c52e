/*
 * Checks conversion between UTF-8 and UTF-16 in both directions, first through NSString and then
 * through the bare codec functions. The string tests take autoreleased objects from the makers and
 * leave their release to a pool, so they hold plain pointers. Ill-formed input has to be refused
 * as a whole, with null or nullopt, and not patched with replacement characters.
 */
#include "platform/PlatformString.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace ostra::platform {
namespace {

class PlatformStringTest : public ::testing::Test {
 protected:
  // Lives from before the test body until after it, so a string made outside an inner pool stays
  // valid for the whole body.
  AutoreleasePool pool_;
};

TEST_F(PlatformStringTest, WellFormedUtf8KeepsItsCharactersAsUtf16) {
  struct Case {
    const char* utf8;
    std::u16string units;
  };
  // A leading EF BB BF has to survive as U+FEFF instead of being stripped. Lengths count UTF-16
  // units, so the single character U+1F600 has length 2.
  const Case cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xEF\xBB\xBFx", u"\uFEFFx"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    NSString* string = NSString::stringWithUTF8String(c.utf8);
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(string->characters(), c.units);
    EXPECT_EQ(string->length(), c.units.size());
    EXPECT_STREQ(string->UTF8String(), c.utf8);
  }
}

TEST_F(PlatformStringTest, IllFormedUtf8GivesNil) {
  const char* cases[] = {
      "\xC3\x28",          // bad continuation
      "\xE2\x82",          // cut off
      "\x80",              // lone continuation
      "\xC0\x80",          // overlong
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF8\x88\x80\x80\x80",
      "ok\xFF",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c)));
    EXPECT_EQ(NSString::stringWithUTF8String(c), nullptr);
  }
  EXPECT_EQ(NSString::stringWithUTF8String(nullptr), nullptr);
}

TEST_F(PlatformStringTest, TextEndsAtFirstZeroByte) {
  // The explicit 5 keeps the zero inside the std::string; c_str() then passes on no length, so the
  // maker sees only "ab".
  const std::string text("ab\0cd", 5);
  NSString* string = NSString::stringWithUTF8String(text.c_str());
  ASSERT_NE(string, nullptr);
  EXPECT_EQ(string->characters(), u"ab");
}

TEST_F(PlatformStringTest, UnitsWithUnpairedSurrogateHaveNoUtf8Form) {
  const char16_t lone[] = {u'a', 0xD83D, u'b'};
  NSString* string = NSString::stringWithCharacters(lone, 3);
  ASSERT_NE(string, nullptr);
  EXPECT_EQ(string->length(), 3u);
  EXPECT_EQ(string->UTF8String(), nullptr);

  const char16_t trailing[] = {0xDE00};
  EXPECT_EQ(NSString::stringWithCharacters(trailing, 1)->UTF8String(), nullptr);

  // The pair combines to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in UTF-8. The
  // counted zero unit adds a fifth, which only a comparison with an explicit length can see.
  const char16_t pair[] = {0xD83D, 0xDE00, 0};
  NSString* paired = NSString::stringWithCharacters(pair, 3);
  EXPECT_EQ(std::string(paired->UTF8String(), 5), std::string("\xF0\x9F\x98\x80\0", 5));
}

// The codec the framework's text conversion shares: the same strictness as
// the string makers, without the stop at a zero byte.
TEST(Utf8CodecTest, DecodesEncodesAndAppendsStrictly) {
  EXPECT_EQ(decodeUtf8(std::string_view("a\0\xC3\xA9\xF0\x9F\x98\x80", 8)),
            std::u16string(u"a\0\u00E9\U0001F600", 5));
  for (const std::string_view bad :
       {"\xC3", "\xC3\x28", "\xC1\xBF", "\xED\xBF\xBF", "\xF4\x90\x80\x80"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    EXPECT_EQ(decodeUtf8(bad), std::nullopt);
  }

  EXPECT_EQ(encodeUtf8(u"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(encodeUtf8(std::u16string{0xD83D}), std::nullopt);
  EXPECT_EQ(encodeUtf8(std::u16string{0xDE00, 0xD83D}), std::nullopt);

  std::string text;
  // The largest code points of the one, two, three and four byte forms, then one past the Unicode
  // range, which must append nothing: 1 + 2 + 3 + 4 = 10 bytes.
  for (const char32_t cp : {char32_t(0x7F), char32_t(0x7FF), char32_t(0xFFFF), char32_t(0x10FFFF),
                            char32_t(0x110000)}) {
    appendUtf8(text, cp);
  }
  EXPECT_EQ(text, "\x7F\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF");
}

TEST_F(PlatformStringTest, StringsAreAutoreleased) {
  NSString* kept = nullptr;
  {
    AutoreleasePool inner;
    kept = NSString::stringWithUTF8String("kept");
    // One count belongs to the inner pool and one to this retain, so the string outlives the pool
    // with a count of 1.
    objc_retain(kept);
    EXPECT_EQ(kept->retainCount(), 2u);
  }
  EXPECT_EQ(kept->retainCount(), 1u);
  EXPECT_STREQ(kept->UTF8String(), "kept");
  objc_release(kept);
}

}  // namespace
}  // namespace ostra::platform
