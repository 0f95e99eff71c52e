#include "platform/Utf8Scanner.h"

#include "platform/PlatformString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ostra::platform {
namespace {

struct Case {
  std::string bytes;
  char32_t codePoint;
  size_t length;
  Utf8Fault fault;
};

const Case kCases[] = {
    // Well-formed, at each length and at the edges of each.
    {std::string(1, '\0'), 0, 1, Utf8Fault::kNone},
    {"A", U'A', 1, Utf8Fault::kNone},
    {"\x7F", 0x7F, 1, Utf8Fault::kNone},
    {"\xC2\x80", 0x80, 2, Utf8Fault::kNone},
    {"\xC3\xA9", 0xE9, 2, Utf8Fault::kNone},
    {"\xDF\xBF", 0x7FF, 2, Utf8Fault::kNone},
    {"\xE0\xA0\x80", 0x800, 3, Utf8Fault::kNone},
    {"\xE2\x82\xAC", 0x20AC, 3, Utf8Fault::kNone},
    {"\xED\x9F\xBF", 0xD7FF, 3, Utf8Fault::kNone},
    {"\xEE\x80\x80", 0xE000, 3, Utf8Fault::kNone},
    {"\xEF\xBF\xBF", 0xFFFF, 3, Utf8Fault::kNone},
    {"\xF0\x90\x80\x80", 0x10000, 4, Utf8Fault::kNone},
    {"\xF0\x9F\x98\x80", 0x1F600, 4, Utf8Fault::kNone},
    {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, Utf8Fault::kNone},
    // Only the first sequence is read.
    {"ab", U'a', 1, Utf8Fault::kNone},
    {"\xC3\xA9\x80", 0xE9, 2, Utf8Fault::kNone},

    // Cut off by the end: fails at the end.
    {"", 0, 0, Utf8Fault::kTruncated},
    {"\xC3", 0, 1, Utf8Fault::kTruncated},
    {"\xE2\x82", 0, 2, Utf8Fault::kTruncated},
    {"\xF0\x9F\x98", 0, 3, Utf8Fault::kTruncated},
    {"\xF4", 0, 1, Utf8Fault::kTruncated},

    // A byte inside the form that does not continue it: fails at that byte.
    {"\xC3\x28", 0, 1, Utf8Fault::kMissingContinuation},
    {"\xE2\x28\xAC", 0, 1, Utf8Fault::kMissingContinuation},
    {"\xE2\x82\x28", 0, 2, Utf8Fault::kMissingContinuation},
    {"\xF0\x9F\x98\xC3", 0, 3, Utf8Fault::kMissingContinuation},
    {std::string("\xC3\0", 2), 0, 1, Utf8Fault::kMissingContinuation},
    // The first failing byte wins over the end.
    {"\xE2\x28", 0, 1, Utf8Fault::kMissingContinuation},

    // Bytes that begin no form: fail at once.
    {"\x80", 0, 0, Utf8Fault::kStrayContinuation},
    {"\xBF\xBF", 0, 0, Utf8Fault::kStrayContinuation},
    {"\xF8\x88\x80\x80\x80", 0, 0, Utf8Fault::kInvalidLead},
    {"\xFC\x84\x80\x80\x80\x80", 0, 0, Utf8Fault::kInvalidLead},
    {"\xFF", 0, 0, Utf8Fault::kInvalidLead},

    // Whole forms whose value is refused: the value and the whole length are still given.
    {"\xC0\x80", 0, 2, Utf8Fault::kOverlong},
    {"\xC0\xAF", 0x2F, 2, Utf8Fault::kOverlong},
    {"\xC1\xBF", 0x7F, 2, Utf8Fault::kOverlong},
    {"\xE0\x80\xAF", 0x2F, 3, Utf8Fault::kOverlong},
    {"\xE0\x9F\xBF", 0x7FF, 3, Utf8Fault::kOverlong},
    {"\xF0\x8F\xBF\xBF", 0xFFFF, 4, Utf8Fault::kOverlong},
    {"\xF0\x8D\xA0\x80", 0xD800, 4, Utf8Fault::kOverlong},  // an overlong surrogate is overlong
    {"\xED\xA0\x80", 0xD800, 3, Utf8Fault::kSurrogate},
    {"\xED\xBF\xBF", 0xDFFF, 3, Utf8Fault::kSurrogate},
    {"\xF4\x90\x80\x80", 0x110000, 4, Utf8Fault::kAboveMax},
    {"\xF7\xBF\xBF\xBF", 0x1FFFFF, 4, Utf8Fault::kAboveMax},
};

TEST(Utf8ScannerTest, ReadsOneSequenceAndSaysWhereAndWhyItFails) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Utf8Sequence sequence = scanUtf8(c.bytes);
    EXPECT_EQ(static_cast<uint32_t>(sequence.codePoint), static_cast<uint32_t>(c.codePoint));
    EXPECT_EQ(sequence.length, c.length);
    EXPECT_EQ(static_cast<int>(sequence.fault), static_cast<int>(c.fault));
    EXPECT_EQ(sequence.wellFormed(), c.fault == Utf8Fault::kNone);
  }
}

TEST(Utf8ScannerTest, WholeFormsAreTheWellFormedAndTheRefusedValues) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const bool broken =
        c.fault == Utf8Fault::kTruncated || c.fault == Utf8Fault::kMissingContinuation ||
        c.fault == Utf8Fault::kStrayContinuation || c.fault == Utf8Fault::kInvalidLead;
    EXPECT_EQ(scanUtf8(c.bytes).whole(), !broken);
  }
}

// Every scalar value, scanned from the middle of a text, reads back at its shortest length.
TEST(Utf8ScannerTest, EveryScalarValueIsWellFormed) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp == 0xD800) {
      cp = 0xE000;
    }
    std::string text = "x";
    appendUtf8(text, cp);
    const size_t expected = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    text += "y";
    const Utf8Sequence sequence = scanUtf8(std::string_view(text).substr(1));
    if (!sequence.wellFormed() || sequence.codePoint != cp || sequence.length != expected) {
      FAIL() << "U+" << std::hex << static_cast<uint32_t>(cp);
    }
  }
}

}  // namespace
}  // namespace ostra::platform
