#include "modules/textencoding/TextEncoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::platformjs {
namespace {

using namespace std::string_literals;

using View = krel::VeskBufferView<unsigned char>;

std::string encoded(const std::string& text, const std::string& encoding) {
  const auto buffer = TextEncoding::encodeBufferImpl(text, encoding);
  if (buffer == nullptr) {
    return "(none)";
  }
  EXPECT_EQ(buffer->size(), buffer->capacity());
  return std::string(reinterpret_cast<const char*>(buffer->data()), buffer->size());
}

std::string decoded(std::string bytes, const std::string& encoding) {
  return TextEncoding::decodeBufferImpl(
      View{reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()}, encoding);
}

// The UTF-8 forms of the conversions; the JavaScript-facing ones are tested in Node.
struct ImplCase {
  const char* encoding;
  std::string text;
  std::string bytes;
};

const ImplCase kCases[] = {
    {"utf-8", "h\u00e9llo\0!"s, "h\xC3\xA9llo\0!"s},
    {"UTF-16LE", "a\0\u20ac"s, "a\0\0\0\xAC\x20"s},
    {"utf-16", "a",
     "\xFF\xFE"
     "a\0"s},
    {"iso-8859-1", "caf\u00e9", "caf\xE9"},
    {"shift_jis", "a\u3042", "a\x82\xA0"},
    {"utf-32", "", ""},
};

class TextEncodingImplTest : public ::testing::TestWithParam<ImplCase> {};

TEST_P(TextEncodingImplTest, EncodesAndDecodesTheWholeText) {
  EXPECT_EQ(encoded(GetParam().text, GetParam().encoding), GetParam().bytes);
  EXPECT_EQ(decoded(GetParam().bytes, GetParam().encoding), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Charsets, TextEncodingImplTest, ::testing::ValuesIn(kCases));

TEST(TextEncodingImpl, FailuresAreEmpty) {
  EXPECT_EQ(encoded("\u00e9", "us-ascii"), "(none)");
  EXPECT_EQ(encoded("a", "utf8"), "(none)");
  EXPECT_EQ(encoded("a", ""), "(none)");
  // Ill-formed UTF-8 text is no text.
  EXPECT_EQ(encoded("\xC3\x28", "utf-8"), "(none)");
  EXPECT_EQ(decoded("\xC3\x28", "utf-8"), "");
  EXPECT_EQ(decoded("a", "no-such-charset"), "");
  // An unpaired surrogate has no UTF-8 form.
  EXPECT_EQ(decoded("\x00\xD8"s, "utf-16le"), "");
  EXPECT_EQ(TextEncoding::decodeBufferImpl(View{}, "utf-8"), "");
}

TEST(TextEncodingImpl, EachEncodingIsABufferOfItsOwn) {
  const auto first = TextEncoding::encodeBufferImpl("same", "utf-8");
  const auto second = TextEncoding::encodeBufferImpl("same", "utf-8");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first->data(), second->data());
}

}  // namespace
}  // namespace vesk::platformjs
