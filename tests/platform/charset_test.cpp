#include "platform/Charset.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/uenum.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/PlatformString.h"

namespace ostra::platform {
namespace {

using namespace std::string_literals;

using Bytes = std::vector<std::uint8_t>;

// Keeps embedded zero bytes only if the view already spans them: a std::string carries its length,
// a plain literal ends at its first zero. Converting to uint8_t works modulo 256, so a char
// holding \xE9 becomes 0xE9 even where char is signed.
Bytes bytesOf(std::string_view bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

// Reserves the final size first, so the appends do not reallocate. Zero times gives an empty
// string.
std::string repeated(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) {
    out += text;
  }
  return out;
}

// The UTF-16 form of well-formed UTF-8.
std::u16string utf16(const std::string& text) {
  // A function that returns a value cannot use ASSERT, so ill-formed text records a failure and
  // goes on as an empty string. Tests of ill-formed input therefore call encode directly.
  const std::optional<std::u16string> units = decodeUtf8(text);
  EXPECT_TRUE(units.has_value()) << ::testing::PrintToString(text);
  return units.value_or(u"");
}

// Each conversion has a UTF-8 and a UTF-16 form of the text; every case holds for both.
void expectEncodes(const Charset& charset, const std::string& text,
                   const std::optional<Bytes>& bytes) {
  // The optionals compare by content: nullopt expects a refusal, while an empty Bytes expects
  // success with no output.
  EXPECT_EQ(charset.encode(text), bytes) << "from UTF-8";
  EXPECT_EQ(charset.encode(utf16(text)), bytes) << "from UTF-16";
}

void expectDecodes(const Charset& charset, const Bytes& bytes,
                   const std::optional<std::string>& text) {
  EXPECT_EQ(charset.decode(bytes), text) << "to UTF-8";
  // The UTF-16 answer is derived from the UTF-8 one and nullopt stays nullopt, so the two decoders
  // must refuse the same input.
  const std::optional<std::u16string> units =
      text ? std::optional<std::u16string>(utf16(*text)) : std::nullopt;
  EXPECT_EQ(charset.decodeUtf16(bytes), units) << "to UTF-16";
}

// An unknown name records a failure and falls back to utf-8, so callers get a usable Charset and
// not an empty optional. The argument of value_or is evaluated on each call, found or not, so
// utf-8 itself must resolve.
Charset charsetNamed(std::string_view name) {
  const std::optional<Charset> charset = Charset::find(name);
  EXPECT_TRUE(charset.has_value()) << name;
  return charset.value_or(*Charset::find("utf-8"));
}

// One character set: a text with its exact bytes, the bytes of U+0000, byte strings that are
// not valid in it, and characters it cannot represent.
struct CharsetCase {
  const char* name;
  std::string text;
  // Rows with a zero byte need the s suffix: without it the constructor would stop at that byte,
  // and "h\0\xE9\0" would shrink to "h".
  std::string bytes;
  // One code unit of zero: one byte in most rows, two in the UTF-16 rows and four in the UTF-32
  // rows.
  std::string nul;
  // Each is tried alone and after the valid bytes, so it must stay invalid in both places. Empty
  // where no byte string is listed as invalid; the test then has nothing to check.
  std::vector<std::string> invalidBytes;
  // UTF-8, one character per string. Empty for the charsets that cover all of Unicode.
  std::vector<std::string> unrepresentable;
};

// Default-ignorable characters (U+00AD, U+034F, U+200B) are listed where the charset lacks
// them: they must fail like any other character, not vanish.
const CharsetCase kCases[] = {
    {"utf-8",
     "h\u00e9llo \u20ac\U0001F600",
     "h\xC3\xA9llo \xE2\x82\xAC\xF0\x9F\x98\x80",
     "\0"s,
     {"\xC3\x28", "\xC0\x80"s, "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80", "\xFF",
      "\xF8\x88\x80\x80\x80", "ok\xE0\x80\xAF"},
     {}},
    {"utf-16le",
     "h\u00e9\u20ac\U0001F600",
     "h\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE"s,
     "\0\0"s,
     {"a", "\x00\xD8"s, "\x00\xD8\x61\x00"s, "\x00\xDC\x61\x00"s, "a\0b"s},
     {}},
    {"utf-16be",
     "h\u00e9\u20ac\U0001F600",
     "\0h\0\xE9\x20\xAC\xD8\x3D\xDE\x00"s,
     "\0\0"s,
     {"\0"s, "\xD8\x00"s, "\xD8\x00\x00\x61"s, "\xDC\x00\x00\x61"s},
     {}},
    {"utf-32le",
     "h\u20ac\U0001F600",
     "h\0\0\0\xAC\x20\0\0\x00\xF6\x01\x00"s,
     "\0\0\0\0"s,
     {"a\0\0"s, "\x00\xD8\x00\x00"s, "\x00\x00\x11\x00"s},
     {}},
    {"utf-32be",
     "h\u20ac\U0001F600",
     "\0\0\0h\0\0\x20\xAC\x00\x01\xF6\x00"s,
     "\0\0\0\0"s,
     {"\0\0\0"s, "\x00\x00\xDC\x00"s, "\x00\x11\x00\x00"s},
     {}},
    {"us-ascii",
     "Hello, world~",
     "Hello, world~",
     "\0"s,
     {"\x80", "\xFF", "a\xC3\xA9"},
     {"\u00e9", "\u00ad", "\u200b", "\U0001F600"}},
    {"iso-8859-1",
     "caf\u00e9 \u00ff\u00a0\u00ad",
     "caf\xE9 \xFF\xA0\xAD",
     "\0"s,
     {},
     {"\u20ac", "\u0100", "\u034f", "\u200b", "\U0001F600"}},
    {"windows-1252",
     "\u20ac\u201c\u00e9\u201d\u00ad",
     "\x80\x93\xE9\x94\xAD",
     "\0"s,
     {},
     {"\u0100", "\u034f", "\u2028", "\U0001F600"}},
    {"shift_jis",
     "a\u3042\u65e5\u672c\uff71",
     "a\x82\xA0\x93\xFA\x96\x7B\xB1",
     "\0"s,
     {"\x82", "\xA0", "\x80", "\x85\x40", "\x82\x20"},
     // U+F86F has only a one-way mapping: its bytes decode to U+2252.
     {"\u20ac", "\u00ad", "\U0001F600", "\uf86f"}},
    {"euc-jp",
     "a\u3042\u65e5\u672c\uff71\u02d8",
     "a\xA4\xA2\xC6\xFC\xCB\xDC\x8E\xB1\x8F\xA2\xAF",
     "\0"s,
     {"\xA4", "\xFF", "\x8E", "\xA4\xA2\xA4", "\x8F\xA2"},
     {"\u20ac", "\u00ad", "\U0001F600"}},
    {"gb18030",
     "\u4e2d\u6587\u00e9\U0001F600",
     "\xD6\xD0\xCE\xC4\xA8\xA6\x94\x39\xFC\x36",
     "\0"s,
     {"\x80", "\xFF", "\x81", "\x81\x30", "\x81\x30\x81"},
     {}},
    {"big5",
     "a\u4e2d\u6587",
     "a\xA4\xA4\xA4\xE5",
     "\0"s,
     {"\xA4", "\xA4\x20", "\xA4\xA4\xA4"},
     {"\u0100", "\u00ad", "\U0001F600"}},
    {"koi8-r",
     "\u041f\u0440\u0438\u0432\u0435\u0442",
     "\xF0\xD2\xC9\xD7\xC5\xD4",
     "\0"s,
     {},
     {"\u00e9", "\u00ad", "\u0100", "\U0001F600"}},
    {"iso-2022-jp",
     "a\u3042b",
     "a\x1B$B$\"\x1B(Bb",
     "\0"s,
     {"\x1B$Z", "\x80", "\x1B$B$"},
     {"\u00ad", "\U0001F600", "\uf86f"}},
    // Every private-use character it can take from the older table goes one way, to a newer
    // character.
    {"big5-hkscs", "a\u4e2d\u6587", "a\xA4\xA4\xA4\xE5", "\0"s, {"\xA4"}, {"\ue000", "\U0001F600"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CharsetCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const CharsetCase& c, std::ostream* out) {
  *out << c.name;
}

// Runs each TEST_P below once per row of kCases. The charset is looked up again on each call, so a
// test may call charset() as often as it likes.
class CharsetTableTest : public ::testing::TestWithParam<CharsetCase> {
 protected:
  Charset charset() const { return charsetNamed(GetParam().name); }
};

TEST_P(CharsetTableTest, EncodesTextToItsBytes) {
  expectEncodes(charset(), GetParam().text, bytesOf(GetParam().bytes));
}

TEST_P(CharsetTableTest, DecodesBytesToTheirText) {
  expectDecodes(charset(), bytesOf(GetParam().bytes), GetParam().text);
}

TEST_P(CharsetTableTest, CarriesU0000LikeAnyOtherCharacter) {
  const CharsetCase& c = GetParam();
  // The zero stands both between two copies and at the very end, so code that measures text up to
  // a terminator would lose the second copy or the last character.
  const std::string text = c.text + "\0"s + c.text + "\0"s;
  // Joining the byte strings is right only while a row's bytes end in the state they began in. The
  // iso-2022-jp row does: it returns to ASCII with ESC ( B before its final letter. A new stateful
  // row must do the same.
  const Bytes bytes = bytesOf(c.bytes + c.nul + c.bytes + c.nul);
  expectEncodes(charset(), text, bytes);
  expectDecodes(charset(), bytes, text);
  expectEncodes(charset(), "\0"s, bytesOf(c.nul));
}

TEST_P(CharsetTableTest, RefusesBytesNotValidInIt) {
  for (const std::string& invalid : GetParam().invalidBytes) {
    SCOPED_TRACE(::testing::PrintToString(invalid));
    expectDecodes(charset(), bytesOf(invalid), std::nullopt);
    // A valid beginning must not be returned when the end is bad. Truncation counts as bad too: in
    // euc-jp, A4 A2 A4 is one whole character followed by half of another.
    expectDecodes(charset(), bytesOf(GetParam().bytes + invalid), std::nullopt);
  }
}

TEST_P(CharsetTableTest, RefusesCharactersItCannotRepresent) {
  for (const std::string& character : GetParam().unrepresentable) {
    SCOPED_TRACE(::testing::PrintToString(character));
    expectEncodes(charset(), character, std::nullopt);
    // With good text on both sides, skipping the character or putting a substitute in its place
    // would show as a result where none is allowed.
    expectEncodes(charset(), GetParam().text + character + GetParam().text, std::nullopt);
  }
}

TEST_P(CharsetTableTest, RefusesTextThatIsNotUtf8) {
  // In order: a lead byte with no continuation, the surrogate U+D800 spelled in three bytes, an
  // overlong U+0000, and a sequence cut short. None has a UTF-16 form, so only the UTF-8 overload
  // is called.
  for (const std::string& text : {"\xC3\x28"s, "\xED\xA0\x80"s, "\xC0\x80"s, "a\xE2\x82"s}) {
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(charset().encode(text), std::nullopt);
    EXPECT_EQ(charset().encode(GetParam().text + text), std::nullopt);
  }
}

TEST_P(CharsetTableTest, RefusesUnpairedSurrogates) {
  // The literal is split before the letter a because that is a hex digit and would be read as part
  // of the escape. The last text holds both halves in the wrong order, which makes two unpaired
  // units and not a pair.
  for (const std::u16string& text : {u"\xD800"s, u"\xDC00"s,
                                     u"\xD800"
                                     u"a"s,
                                     u"a\xDBFF"s, u"\xDC00\xD800"s}) {
    SCOPED_TRACE(::testing::PrintToString(text.size()));
    EXPECT_EQ(charset().encode(text), std::nullopt);
    // Some texts end in U+1F600, whose last unit is a low surrogate. A pair needs the high unit
    // first, so nothing appended here can pair with it.
    EXPECT_EQ(charset().encode(utf16(GetParam().text) + text), std::nullopt);
  }
}

TEST_P(CharsetTableTest, EmptyTextAndEmptyBytes) {
  // Empty input is a success with empty output, to be told apart from nullopt.
  expectEncodes(charset(), "", Bytes());
  expectDecodes(charset(), {}, "");
}

// Far past the first guess at the output's size and the converter's pivot buffer.
TEST_P(CharsetTableTest, LongTextConvertsWhole) {
  // The utf-8 row takes 15 bytes with its zero, 300,000 in all. As 15 is odd, the ends of, say,
  // 1024-byte blocks fall on each offset of the text in turn, also in the middle of characters.
  const std::string text = repeated(GetParam().text + "\0"s, 20000);
  const Bytes bytes = bytesOf(repeated(GetParam().bytes + GetParam().nul, 20000));
  expectEncodes(charset(), text, bytes);
  expectDecodes(charset(), bytes, text);
}

// Lossless encoding, character by character: whatever encodes decodes to the same character,
// from either form of the text.
TEST_P(CharsetTableTest, EveryEncodedCharacterDecodesToItself) {
  const Charset charset = this->charset();
  size_t encoded = 0;
  // ASSERT_EQ leaves only this lambda, so after a mismatch the loops go on with the next
  // character.
  auto check = [&](char32_t cp) {
    std::string text;
    appendUtf8(text, cp);
    const std::optional<Bytes> bytes = charset.encode(text);
    ASSERT_EQ(charset.encode(utf16(text)), bytes) << "U+" << std::hex << static_cast<unsigned>(cp);
    // Refusing a character is allowed here, as long as both forms of the text were refused alike.
    // Only what did encode has to come back.
    if (!bytes) {
      return;
    }
    ++encoded;
    EXPECT_EQ(charset.decode(*bytes), text) << "U+" << std::hex << static_cast<unsigned>(cp);
  };
  // The three loops try 391,168 characters per charset. They leave out the surrogates, which are
  // not characters and have no well-formed UTF-8, and the range U+30000 to U+DFFFF.
  for (char32_t cp = 0; cp < 0xD800; ++cp) {
    check(cp);
  }
  for (char32_t cp = 0xE000; cp < 0x30000; ++cp) {
    check(cp);
  }
  for (char32_t cp = 0xE0000; cp <= 0x10FFFF; ++cp) {
    check(cp);
  }
  // A charset that refused everything would pass each check above, so the count needs a floor.
  // ASCII has 128 characters, which is all that us-ascii can offer.
  EXPECT_GE(encoded, 128u);
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique:
// "iso-8859-1" becomes "iso_8859_1". Two rows whose names differ only in punctuation would
// collide.
std::string caseName(const ::testing::TestParamInfo<CharsetCase>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    // The cast matters where char is signed: isalnum is undefined for negative values other than
    // EOF.
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      c = '_';
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Charsets, CharsetTableTest, ::testing::ValuesIn(kCases), caseName);

// Charsets in which every byte is a character.
TEST(CharsetTest, SingleByteCharsetsTakeEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<char>(b));
  }
  for (const char* name : {"iso-8859-1", "windows-1252", "koi8-r"}) {
    SCOPED_TRACE(name);
    // The decoder's own answer becomes the expectation. The UTF-16 decoder must agree with it, and
    // encoding it must give back all 256 bytes, which is possible only if no two bytes share a
    // character.
    const std::optional<std::string> text = charsetNamed(name).decode(bytesOf(all));
    ASSERT_TRUE(text.has_value());
    expectDecodes(charsetNamed(name), bytesOf(all), text);
    expectEncodes(charsetNamed(name), *text, bytesOf(all));
  }
  // In iso-8859-1 byte b is the character U+00b, so here the text can be built without the
  // decoder: 128 characters of one UTF-8 byte and 128 of two.
  std::string latin1;
  for (char32_t cp = 0; cp < 256; ++cp) {
    appendUtf8(latin1, cp);
  }
  EXPECT_EQ(charsetNamed("iso-8859-1").decode(bytesOf(all)), latin1);
}

// Single-byte charsets convert through a table of their own; every byte decodes, alone and in
// a text of all the bytes ICU takes, as ICU decodes it, and each character back to its byte.
TEST(CharsetTest, SingleByteCharsetsConvertAsIcuDoes) {
  for (const char* name : {"windows-1252", "iso-8859-1", "us-ascii", "koi8-r", "windows-1251",
                           "iso-8859-7", "iso-8859-15", "IBM437"}) {
    SCOPED_TRACE(name);
    const Charset charset = charsetNamed(name);
    UErrorCode error = U_ZERO_ERROR;
    UConverter* icu = ucnv_open(name, &error);
    ASSERT_TRUE(U_SUCCESS(error));
    ucnv_setToUCallBack(icu, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    ucnv_setFallback(icu, false);
    std::string taken;
    std::u16string takenText;
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      UChar units[4];
      error = U_ZERO_ERROR;
      const int32_t length = ucnv_toUChars(icu, units, 4, &byte, 1, &error);
      const std::optional<std::u16string> ours = charset.decodeUtf16(bytesOf(std::string(1, byte)));
      // IBM437's controls are put back where its standard has them; other bytes are ICU's.
      const bool control =
          std::string_view(name) == "IBM437" && (b == 0x1A || b == 0x1C || b == 0x7F);
      if (U_FAILURE(error) || control) {
        EXPECT_TRUE(control || !ours.has_value()) << b;
        continue;
      }
      const std::u16string icuText(units, static_cast<size_t>(length));
      EXPECT_EQ(ours, icuText) << b;
      EXPECT_EQ(charset.encode(icuText), bytesOf(std::string(1, byte))) << b;
      taken.push_back(byte);
      takenText += icuText;
    }
    ucnv_close(icu);
    EXPECT_EQ(charset.decodeUtf16(bytesOf(taken)), takenText);
    EXPECT_EQ(charset.encode(takenText), bytesOf(taken));
  }
}

TEST(CharsetTest, FindsIanaNamesAndAliasesWhateverTheirCase) {
  struct Alias {
    const char* name;
    const char* sameAs;
  };
  const Alias aliases[] = {
      {"UTF-8", "utf-8"},
      {"uTf-8", "utf-8"},
      {"latin1", "ISO-8859-1"},
      {"LATIN1", "ISO-8859-1"},
      {"l1", "ISO-8859-1"},
      {"ISO_8859-1:1987", "iso-8859-1"},
      {"csISOLatin1", "iso-8859-1"},
      {"IBM819", "iso-8859-1"},
      {"ASCII", "us-ascii"},
      {"ANSI_X3.4-1968", "us-ascii"},
      {"cp367", "us-ascii"},
      {"WINDOWS-1252", "windows-1252"},
      {"MS_Kanji", "shift_jis"},
      {"csShiftJIS", "Shift_JIS"},
      {"Extended_UNIX_Code_Packed_Format_for_Japanese", "euc-jp"},
      {"GB18030", "gb18030"},
      {"csBig5", "big5"},
      {"csKOI8R", "koi8-r"},
      {"ISO-10646-UCS-2", "UTF-16"},
      {"csISO2022JP", "iso-2022-jp"},
  };
  for (const Alias& alias : aliases) {
    SCOPED_TRACE(alias.name);
    const std::optional<Charset> charset = Charset::find(alias.name);
    ASSERT_TRUE(charset.has_value());
    // Compares the charsets found, not the names asked for, so an alias must lead to the same
    // charset as the name beside it.
    EXPECT_TRUE(*charset == charsetNamed(alias.sameAs));
  }
  // These guard against an equality that holds for any two charsets. The pairs are near relatives:
  // cesu-8 differs from utf-8 only above U+FFFF, windows-1252 from latin1 only in bytes 80 to 9F.
  EXPECT_FALSE(charsetNamed("utf-8") == charsetNamed("utf-16"));
  EXPECT_TRUE(charsetNamed("UTF-8").isUtf8());
  EXPECT_FALSE(charsetNamed("cesu-8").isUtf8());
  EXPECT_FALSE(charsetNamed("latin1") == charsetNamed("windows-1252"));
}

// Only registered spellings: no trimming, no loosened punctuation, no ICU-internal names.
TEST(CharsetTest, RefusesNamesOutsideTheIanaTable) {
  // Strings and not char pointers, so that "utf-8\0" reaches find with its sixth byte. A lookup
  // that passed it on as a C string would see plain "utf-8" and accept it.
  const std::string names[] = {
      "",
      "utf8",
      "UTF_8",
      "utf 8",
      " utf-8",
      "utf-8 ",
      "utf-8\0"s,
      "utf-8\0x"s,
      "latin-1",
      "iso8859-1",
      "ISO_8859_1",
      "cp1252",
      "sjis",
      "ibm-5348_P100-1997",
      "ibm-943_P15A-2003",
      "UTF16_PlatformEndian",
      "x-no-such-charset",
      std::string(200, 'a'),
      "utf-\xEF\xBC\x98",  // a fullwidth digit eight
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_FALSE(Charset::find(name).has_value());
  }
}

// Some byte forms decode to a text whose encoding is another of its forms.
enum class Way { kBoth, kDecodeOnly };

// Each thread keeps the names it found: asked again, in any case, the answers stay the same.
TEST(CharsetTest, AnswersStayTheSameWhenAskedAgain) {
  // The second round repeats names already answered, refused ones included: a remembered refusal
  // must not turn into a find, nor the reverse.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(Charset::find("Utf-8").has_value());
    EXPECT_FALSE(Charset::find("utf8").has_value());
    EXPECT_FALSE(Charset::find(" UTF-8").has_value());
    EXPECT_FALSE(Charset::find("utf-8\0"s).has_value());
    EXPECT_TRUE(charsetNamed("LATIN1") == charsetNamed("latin1"));
  }
  // A new thread starts with no names found. It is joined at once, so its check is finished before
  // the test ends.
  std::thread([] { EXPECT_TRUE(charsetNamed("Latin1") == charsetNamed("ISO-8859-1")); }).join();
}

struct BomCase {
  const char* name;
  std::string bytes;
  std::string text;
  Way way;
};

// With the order open, one leading mark is taken off and decides the order; without a mark the
// bytes are read big-endian. So FF FE FF FE 61 00 gives U+FEFF and "a". Encoding writes a
// little-endian mark first, except that empty text gives no bytes, which makes a lone FF FE
// decode-only. Names that fix the order treat the mark as text.
TEST(CharsetTest, ByteOrderMarksCountOnlyWhereTheNameLeavesTheOrderOpen) {
  const BomCase cases[] = {
      {"utf-16", "\xFF\xFE\x61\x00"s, "a", Way::kBoth},
      {"utf-16", "\xFE\xFF\x00\x61"s, "a", Way::kDecodeOnly},
      {"utf-16", "\x00\x61"s, "a", Way::kDecodeOnly},
      {"utf-16", "\xFF\xFE\xFF\xFE\x61\x00"s, "\ufeffa", Way::kBoth},
      {"utf-16", "\xFE\xFF\xFE\xFF\x00\x61"s, "\ufeffa", Way::kDecodeOnly},
      {"utf-16", "\xFF\xFE"s, "", Way::kDecodeOnly},
      {"utf-16", "", "", Way::kBoth},
      {"utf-32", "\xFF\xFE\0\0\x61\0\0\0"s, "a", Way::kBoth},
      {"utf-32", "\0\0\xFE\xFF\0\0\0\x61"s, "a", Way::kDecodeOnly},
      {"utf-32", "\0\0\0\x61"s, "a", Way::kDecodeOnly},
      {"utf-32", "", "", Way::kBoth},
      {"utf-16le", "\xFF\xFE\x61\x00"s, "\ufeffa", Way::kBoth},
      {"utf-16be", "\xFE\xFF\x00\x61"s, "\ufeffa", Way::kBoth},
      {"utf-16be", "\x00\x61"s, "a", Way::kBoth},
      {"utf-32le", "\xFF\xFE\0\0\x61\0\0\0"s, "\ufeffa", Way::kBoth},
      {"utf-32be", "\0\0\xFE\xFF\0\0\0\x61"s, "\ufeffa", Way::kBoth},
      {"utf-8", "\xEF\xBB\xBF\x61", "\ufeffa", Way::kBoth},
  };
  for (const BomCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + ::testing::PrintToString(c.bytes));
    expectDecodes(charsetNamed(c.name), bytesOf(c.bytes), c.text);
    if (c.way == Way::kBoth) {
      expectEncodes(charsetNamed(c.name), c.text, bytesOf(c.bytes));
    }
  }
}

TEST(CharsetTest, MarkedUnicodeRoundTrips) {
  // The bytes come from the encoder itself, so this holds whatever order it picks. A text that
  // begins with U+FEFF must keep it: only the mark added by the encoder is removed.
  for (const char* name : {"utf-16", "utf-32"}) {
    for (const std::string& text : {"a"s, "\ufeffa"s, "a\0b"s, "\U0001F600"s}) {
      SCOPED_TRACE(std::string(name) + " " + ::testing::PrintToString(text));
      const std::optional<Bytes> bytes = charsetNamed(name).encode(text);
      ASSERT_TRUE(bytes.has_value());
      expectDecodes(charsetNamed(name), *bytes, text);
    }
  }
}

// UTF-7 and CESU-8 can spell a lone surrogate, and ICU passes it on: no UTF-8 form, no text.
TEST(CharsetTest, DecodedTextWithAnUnpairedSurrogateFails) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The two UTF-16 rows hold a high surrogate at the end of input and a pair in reverse order.
  const Case cases[] = {
      {"utf-7", "+2AA-"},
      {"utf-7", "a+2AA-b"},
      {"utf-7", "+3gA-"},
      {"cesu-8", "\xED\xA0\x80"},
      {"cesu-8", "a\xED\xB0\x80"},
      {"utf-16le", "\x3D\xD8"},
      {"utf-16be", "\xDE\x00\xD8\x3D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + ::testing::PrintToString(c.bytes));
    expectDecodes(charsetNamed(c.name), bytesOf(c.bytes), std::nullopt);
  }
  // The same notations must still work for a proper pair. In CESU-8, ED A0 BD is D83D and ED B8 80
  // is DE00, together U+1F600.
  expectDecodes(charsetNamed("utf-7"), bytesOf("+2D3eAA-"), "\U0001F600");
  expectDecodes(charsetNamed("cesu-8"), bytesOf("\xED\xA0\xBD\xED\xB8\x80"), "\U0001F600");
}

TEST(CharsetTest, CharsetsThatCanSpellASurrogateRefuseAnUnpairedOne) {
  for (const char* name : {"utf-7", "scsu", "bocu-1", "cesu-8"}) {
    // In the last text a high surrogate is followed by an ordinary character, so the encoder has
    // to look at the next unit and not just for the end.
    for (const std::u16string& text : {u"\xD800"s, u"a\xDC00"s, u"\xD970\x88FB"s}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(charsetNamed(name).encode(text), std::nullopt);
    }
    // The expected bytes are the encoder's own, so this compares only the two input forms. Two
    // refusals would match as well, hence the check after it.
    expectEncodes(charsetNamed(name), "a\U0001F600", charsetNamed(name).encode("a\U0001F600"));
    EXPECT_TRUE(charsetNamed(name).encode("a\U0001F600").has_value());
  }
}

// SCSU spends one byte, or two when quoted, on a character of a supplementary window: the
// output fills between the two units of one somewhere, and each must still come out once.
TEST(CharsetTest, ScsuSupplementaryCharactersComeOutOnce) {
  // 0B defines a window from the 16 bits that follow: the top three are its number, here 0, and
  // the other 13 give 0x1EC. The window then starts at 0x10000 + 0x1EC * 0x80 = 0x1F600, and byte
  // 80 is its first character. The leading A puts the pairs at odd unit offsets, so an output
  // buffer of even size fills in the middle of one.
  std::string bytes = "A\x0B\x01\xEC";  // window 0 at U+1F600
  std::string text = "A";
  for (int i = 0; i < 300; ++i) {
    bytes += "\x80";
    text += "\U0001F600";
  }
  for (int i = 0; i < 300; ++i) {
    bytes += "\x01\x80";  // quoted from window 0
    text += "\U0001F600";
  }
  expectDecodes(charsetNamed("scsu"), bytesOf(bytes), text);
}

// SCSU quotes a character or switches mode for it by what comes after it, so the encoder must
// see the text whole: its bytes may not depend on the form the text comes in, nor on where in
// a long text the character falls.
TEST(CharsetTest, ScsuEncodesATextTheSameWhereverItsCharactersFall) {
  // 0E quotes one UTF-16 unit, so 0E 4E 2D is U+4E2D. In 0B E1 EC the top three bits of E1 select
  // window 7 and the rest again place it at U+1F600, so 80 is the emoji.
  struct Case {
    std::string text;
    std::string bytes;
  };
  // Each followed by ASCII.
  const Case cases[] = {
      {"\u4e2d", "\x0E\x4E\x2D"},  // quoted, not a switch to Unicode mode and back
      {"\u00e9\u4e2d", "\xE9\x0E\x4E\x2D"},
      {"\u4e2d\U0001F600", "\x0E\x4E\x2D\x0B\xE1\xEC\x80"},  // a window for the emoji
  };
  for (const Case& c : cases) {
    // Slides the character over 2,100 offsets, so that the end of a buffer of 1024 or 2048 units
    // falls before, inside and after it at some length.
    for (size_t ascii = 0; ascii < 2100; ++ascii) {
      SCOPED_TRACE(::testing::PrintToString(c.text) + " after " + std::to_string(ascii));
      const std::string run(ascii, 'a');
      expectEncodes(charsetNamed("scsu"), run + c.text + "bc", bytesOf(run + c.bytes + "bc"));
      // The helpers only record failures, so without this one cause could be reported thousands of
      // times.
      if (::testing::Test::HasFailure()) {
        return;
      }
    }
  }
}

// One charset under each IANA name ICU has, whatever converter the name finds, by the first
// name that finds it.
std::vector<std::pair<std::string, Charset>> everyIanaCharset() {
  std::vector<std::pair<std::string, Charset>> charsets;
  for (int32_t i = 0; i < ucnv_countAvailable(); ++i) {
    UErrorCode error = U_ZERO_ERROR;
    UEnumeration* names = ucnv_openStandardNames(ucnv_getAvailableName(i), "IANA", &error);
    while (const char* name = U_SUCCESS(error) ? uenum_next(names, nullptr, &error) : nullptr) {
      const std::optional<Charset> charset = Charset::find(name);
      if (charset &&
          std::ranges::none_of(charsets, [&](const auto& c) { return c.second == *charset; })) {
        charsets.emplace_back(name, *charset);
      }
    }
    uenum_close(names);
  }
  return charsets;
}

// A byte of 0x00 to 0x7F that a charset's standard gives another meaning than ASCII's: another
// character, or none (a shift or escape, or a byte the charset leaves out).
struct NotAscii {
  int byte;
  std::optional<std::string> character;
};

struct AsciiExceptions {
  const char* name;
  std::vector<NotAscii> bytes;
  // What a text's bytes may begin with.
  std::string announcer;
};

// A text's bytes in both of its forms, without the announcer they may begin with.
void expectSpelt(const Charset& charset, const std::string& text, const std::string& bytes,
                 const std::string& announcer) {
  const auto unannounced = [&](std::optional<Bytes> spelt) {
    if (spelt && spelt->size() >= announcer.size() &&
        std::equal(announcer.begin(), announcer.end(), spelt->begin())) {
      spelt->erase(spelt->begin(), spelt->begin() + static_cast<std::ptrdiff_t>(announcer.size()));
    }
    return spelt;
  };
  EXPECT_EQ(unannounced(charset.encode(text)), bytesOf(bytes)) << "from UTF-8";
  EXPECT_EQ(unannounced(charset.encode(utf16(text))), bytesOf(bytes)) << "from UTF-16";
}

std::vector<NotAscii> notCharacters(std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<NotAscii> bytes;
  for (const auto& [first, last] : ranges) {
    for (int b = first; b <= last; ++b) {
      bytes.push_back({b, std::nullopt});
    }
  }
  return bytes;
}

const AsciiExceptions& asciiExceptionsOf(const Charset& charset) {
  static const AsciiExceptions kNone{"", {}, ""};
  // SO, SI and ESC switch character sets.
  static const std::vector<NotAscii> shifts = notCharacters({{0x0E, 0x0F}, {0x1B, 0x1B}});
  static const AsciiExceptions kExceptions[] = {
      // Only tab, line feed, carriage return and the printable characters but '+', '\' and
      // '~' stand for themselves; '+' opens base64.
      {"UTF-7",
       notCharacters(
           {{0x00, 0x08}, {0x0B, 0x0C}, {0x0E, 0x1F}, {0x2B, 0x2B}, {0x5C, 0x5C}, {0x7E, 0x7F}}),
       ""},
      // The controls but NUL, tab, line feed and carriage return are tags.
      {"SCSU", notCharacters({{0x01, 0x08}, {0x0B, 0x0C}, {0x0E, 0x1F}}), ""},
      // '~' escapes; "~~" is the character.
      {"HZ-GB-2312", notCharacters({{0x7E, 0x7E}}), "~}"},
      {"ISO-2022-JP", shifts, ""},
      {"ISO-2022-JP-2", shifts, ""},
      {"JIS_Encoding", shifts, ""},
      {"ISO-2022-CN", shifts, ""},
      {"ISO-2022-CN-EXT", shifts, ""},
      {"ISO-2022-KR", shifts, "\x1B$)C"},
      // PostScript's quoteright and quoteleft.
      {"Adobe-Standard-Encoding", {{0x27, "\u2019"}, {0x60, "\u2018"}}, ""},
  };
  for (const AsciiExceptions& exceptions : kExceptions) {
    if (charsetNamed(exceptions.name) == charset) {
      return exceptions;
    }
  }
  return kNone;
}

// Whatever table ICU has behind the name: IBM's PC tables, for one, rotate SUB, FS and DEL.
TEST(CharsetTest, AsciiBasedCharsetsHaveAsciiAtItsBytes) {
  size_t asciiBased = 0;
  for (const auto& [name, charset] : everyIanaCharset()) {
    SCOPED_TRACE(name);
    // Letters and digits at their ASCII bytes make a charset ASCII-based.
    if (charset.decode(bytesOf("AZaz09")) != "AZaz09") {
      continue;
    }
    ++asciiBased;
    const AsciiExceptions& exceptions = asciiExceptionsOf(charset);
    std::string all;
    for (int b = 0; b < 0x80; ++b) {
      SCOPED_TRACE(b);
      const std::string byte(1, static_cast<char>(b));
      const auto exception = std::ranges::find(exceptions.bytes, b, &NotAscii::byte);
      if (exception == exceptions.bytes.end()) {
        all += byte;
        expectDecodes(charset, bytesOf(byte), byte);
        expectSpelt(charset, byte, byte, exceptions.announcer);
        continue;
      }
      if (exception->character) {
        expectDecodes(charset, bytesOf(byte), *exception->character);
        expectSpelt(charset, *exception->character, byte, exceptions.announcer);
      } else {
        EXPECT_EQ(charset.decode(bytesOf(byte)).value_or(""), "");
      }
      // The ASCII character, where the charset has it, is spelt otherwise.
      for (const std::optional<Bytes>& spelt :
           {charset.encode(byte), charset.encode(utf16(byte))}) {
        EXPECT_NE(spelt, bytesOf(byte));
        EXPECT_NE(spelt, bytesOf(exceptions.announcer + byte));
        if (spelt) {
          expectDecodes(charset, *spelt, byte);
        }
      }
    }
    expectDecodes(charset, bytesOf(all), all);
    expectSpelt(charset, all, all, exceptions.announcer);
  }
  EXPECT_GE(asciiBased, 60u);
}

// The bytes of SUB, FS and DEL stand for them inside longer text and beside every lead byte,
// and no other bytes do.
TEST(CharsetTest, PcCodePagesKeepTheirControlsAtTheirBytes) {
  const std::string controls = "\x1A\x1C\x7F";
  for (const char* name : {"Shift_JIS", "MS_Kanji", "csShiftJIS", "windows-31j", "csWindows31J",
                           "KS_C_5601-1987", "TIS-620", "IBM437", "IBM866", "ISO-2022-KR"}) {
    SCOPED_TRACE(name);
    const Charset charset = charsetNamed(name);
    const std::string text =
        "a\x1A"
        "b\x1C"
        "c\x7F";
    expectDecodes(charset, bytesOf(text), text);
    for (const std::optional<Bytes>& bytes : {charset.encode(text), charset.encode(utf16(text))}) {
      ASSERT_TRUE(bytes.has_value());
      expectDecodes(charset, *bytes, text);
    }
    for (int pair = 0x8000; pair < 0x10000; ++pair) {
      const std::string two{static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF)};
      const std::optional<std::string> decoded = charset.decode(bytesOf(two));
      if (!decoded) {
        continue;
      }
      for (const char control : controls) {
        ASSERT_EQ(std::ranges::count(*decoded, control), std::ranges::count(two, control))
            << std::hex << pair;
      }
    }
  }
  // Shift_JIS keeps its JIS X 0208 and Microsoft characters.
  expectDecodes(charsetNamed("Shift_JIS"), bytesOf("\x1A\x82\xA0\x87\x40\x1C\x81\x60\x7F"),
                "\x1A\u3042\u2460\x1C\uff5e\x7F");
}

// Multi-byte charsets decode their one- and two-byte sequences by a table made from ICU's
// converter: every result must be the one ICU gives, alone and inside longer text.
struct Closer {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// ICU's own decoding, refusing what is not valid, with SUB, FS and DEL put back at their bytes
// where the converter rotates them as IBM's PC tables do: the road every decode took before the
// table.
class IcuDecoder {
 public:
  // The converter of the name as an IANA name, the one the charset of the name uses.
  explicit IcuDecoder(const char* name) {
    UErrorCode error = U_ZERO_ERROR;
    converter_.reset(ucnv_open(ucnv_getCanonicalName(name, "IANA", &error), &error));
    EXPECT_TRUE(U_SUCCESS(error)) << name;
    ucnv_setToUCallBack(converter_.get(), refuse, nullptr, nullptr, nullptr, &error);
    ucnv_setFallback(converter_.get(), false);
    rotates_ =
        raw(Bytes{0x1A}) == u"\x1C" && raw(Bytes{0x1C}) == u"\x7F" && raw(Bytes{0x7F}) == u"\x1A";
  }

  UConverterType type() const { return ucnv_getType(converter_.get()); }

  std::optional<std::u16string> decode(const Bytes& bytes) {
    std::optional<std::u16string> text = raw(bytes);
    if (!text) {
      return std::nullopt;
    }
    for (size_t i = 0; i < text->size(); ++i) {
      const char16_t unit = (*text)[i];
      const bool high = unit >= 0xD800 && unit <= 0xDBFF;
      const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
      if (high && i + 1 < text->size() && (*text)[i + 1] >= 0xDC00 && (*text)[i + 1] <= 0xDFFF) {
        ++i;
      } else if (high || low) {
        return std::nullopt;
      }
    }
    if (rotates_) {
      for (char16_t& unit : *text) {
        unit = unit == 0x1C ? 0x1A : unit == 0x7F ? 0x1C : unit == 0x1A ? 0x7F : unit;
      }
    }
    return text;
  }

 private:
  static void U_CALLCONV refuse(const void*, UConverterToUnicodeArgs*, const char*, int32_t,
                                UConverterCallbackReason, UErrorCode*) {}

  std::optional<std::u16string> raw(const Bytes& bytes) {
    std::u16string text(bytes.size() * 2 + 4, u'\0');
    UErrorCode error = U_ZERO_ERROR;
    const int32_t length = ucnv_toUChars(
        converter_.get(), text.data(), static_cast<int32_t>(text.size()),
        reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size()), &error);
    if (U_FAILURE(error)) {
      return std::nullopt;
    }
    text.resize(static_cast<size_t>(length));
    return text;
  }

  std::unique_ptr<UConverter, Closer> converter_;
  bool rotates_ = false;
};

// Every charset under an IANA name whose ICU converter is a stateless multi-byte one, the
// converters that decode through a table of their one- and two-byte sequences.
std::vector<std::pair<std::string, Charset>> multiByteCharsets() {
  std::vector<std::pair<std::string, Charset>> charsets = everyIanaCharset();
  std::erase_if(charsets, [](const auto& c) {
    const UConverterType type = IcuDecoder(c.first.c_str()).type();
    return type != UCNV_MBCS && type != UCNV_DBCS;
  });
  return charsets;
}

// The strong test: each one- and two-byte sequence, of every such charset.
TEST(MultiByteCharsetTest, EveryShortSequenceDecodesAsIcuDecodesIt) {
  const auto charsets = multiByteCharsets();
  std::vector<std::string> names;
  for (const auto& [name, charset] : charsets) {
    names.push_back(name);
  }
  // Those the goal names, and more.
  for (const char* name : {"Shift_JIS", "GB18030", "GBK", "EUC-KR", "Big5"}) {
    EXPECT_TRUE(std::ranges::any_of(charsets, [&](const auto& c) {
      return c.second == *Charset::find(name);
    })) << name;
  }
  for (const auto& [name, charset] : charsets) {
    SCOPED_TRACE(name);
    IcuDecoder icu(name.c_str());
    size_t mismatches = 0;
    for (unsigned sequence = 0; sequence < 0x10100; ++sequence) {
      const Bytes bytes = sequence < 0x100 ? Bytes{static_cast<std::uint8_t>(sequence)}
                                           : Bytes{static_cast<std::uint8_t>(sequence >> 8),
                                                   static_cast<std::uint8_t>(sequence & 0xFF)};
      const std::optional<std::u16string> expected = icu.decode(bytes);
      if (charset.decodeUtf16(bytes) != expected && ++mismatches <= 5) {
        ADD_FAILURE() << std::hex << "sequence " << sequence;
      }
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

// Sequences of one, two and more bytes, each valid alone, a text of them, ASCII among them,
// and the same text broken: a lead byte at its end, a pair ICU refuses in its middle.
TEST(MultiByteCharsetTest, MixedTextDecodesAsIcuDecodesIt) {
  std::mt19937 random(20);
  for (const char* name : {"Shift_JIS", "GB18030", "GBK", "EUC-KR", "Big5", "EUC-JP"}) {
    SCOPED_TRACE(name);
    const Charset charset = *Charset::find(name);
    IcuDecoder icu(name);
    std::vector<Bytes> valid;
    std::vector<Bytes> refused;
    for (unsigned lead = 0; lead < 0x100; ++lead) {
      if (icu.decode(Bytes{static_cast<std::uint8_t>(lead)})) {
        valid.push_back(Bytes{static_cast<std::uint8_t>(lead)});
        continue;
      }
      for (unsigned trail = 0; trail < 0x100; ++trail) {
        const Bytes pair{static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)};
        (icu.decode(pair) ? valid : refused).push_back(pair);
      }
    }
    // GB18030's four-byte and EUC-JP's three-byte forms are left to ICU.
    valid.push_back(Bytes{0x81, 0x30, 0x81, 0x30});
    valid.push_back(Bytes{0x8F, 0xB0, 0xA1});
    std::erase_if(valid, [&](const Bytes& bytes) { return !icu.decode(bytes); });
    ASSERT_FALSE(refused.empty());
    for (int round = 0; round < 200; ++round) {
      Bytes text;
      const size_t count = 1 + random() % 400;
      for (size_t i = 0; i < count; ++i) {
        if (random() % 3 == 0) {
          const std::string ascii = "plain ASCII text, 16 or more bytes of it. ";
          text.insert(text.end(), ascii.begin(), ascii.begin() + random() % ascii.size());
        }
        const Bytes& sequence = valid[random() % valid.size()];
        text.insert(text.end(), sequence.begin(), sequence.end());
      }
      const std::optional<std::u16string> expected = icu.decode(text);
      ASSERT_TRUE(expected.has_value());
      ASSERT_EQ(charset.decodeUtf16(text), expected) << round;
      ASSERT_EQ(charset.decode(text).has_value(), true);

      Bytes broken = text;
      const Bytes& wrong = refused[random() % refused.size()];
      broken.insert(broken.begin() + static_cast<std::ptrdiff_t>(random() % (broken.size() + 1)),
                    wrong.begin(), wrong.end());
      ASSERT_EQ(charset.decodeUtf16(broken), icu.decode(broken)) << round;
    }
  }
  // A lead byte at the end, alone or after text, is refused.
  const Charset shiftJis = *Charset::find("Shift_JIS");
  EXPECT_EQ(shiftJis.decodeUtf16(Bytes{0x82}), std::nullopt);
  EXPECT_EQ(shiftJis.decodeUtf16(Bytes{'a', 0x82, 0xA0, 0x82}), std::nullopt);
  EXPECT_EQ(shiftJis.decodeUtf16(Bytes{'a', 0x82, 0xA0}), u"a\u3042");
  // SUB, FS and DEL at their own bytes, beside ASCII blocks and pairs.
  EXPECT_EQ(
      shiftJis.decodeUtf16(Bytes{0x1A, 0x82, 0xA0, 0x1C, 0x7F, 'a', 'b', 'c', 'd', 'e', 'f',
                                 'g',  'h',  'i',  'j',  'k',  'l', 'm', 'n', 'o', 'p', 0x7F}),
      u"\x1A\u3042\x1C\x7F"
      u"abcdefghijklmnop\x7F");
  const Charset gb18030 = *Charset::find("GB18030");
  EXPECT_EQ(gb18030.decodeUtf16(Bytes{0xD6, 0xD0, 0x81, 0x30, 0x81, 0x30}), u"\u4E2D\u0080");
  EXPECT_EQ(gb18030.decodeUtf16(Bytes{0xD6, 0xD0, 0x81, 0x30}), std::nullopt);
}

// The table is made once for the process, by whichever thread first needs it; threads that
// meet it at once all decode as ICU does.
TEST(MultiByteCharsetTest, ThreadsMeetingTheTableFirstDecodeAlike) {
  const Bytes bytes{0x8C, 0xE1, 0x94, 0x79, 0x82, 0xCD, 0x94, 0x4C, 'T', 'o', 'k', 'y', 'o', 0xB6};
  const std::u16string text = u"吾輩は猫Tokyoｶ";
  std::vector<std::thread> threads;
  std::vector<int> failures(6, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      const Charset charset = *Charset::find(t % 2 == 0 ? "Shift_JIS" : "windows-31j");
      const Charset big5 = *Charset::find("Big5");
      for (int i = 0; i < 200; ++i) {
        if (charset.decodeUtf16(bytes) != text ||
            big5.decodeUtf16(Bytes{0xA4, 0xA4, 'a'}) != u"\u4E2Da") {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, std::vector<int>(failures.size(), 0));
}

// ICU's own encoding, refusing what the charset cannot represent, with SUB, FS and DEL moved
// to where a converter that rotates them has them, and a private-use character refused where
// its bytes decode to anything else: the road every encode of these charsets took before the
// table.
class IcuEncoder {
 public:
  explicit IcuEncoder(const char* name) : decoder_(name) {
    UErrorCode error = U_ZERO_ERROR;
    converter_.reset(ucnv_open(ucnv_getCanonicalName(name, "IANA", &error), &error));
    EXPECT_TRUE(U_SUCCESS(error)) << name;
    ucnv_setFromUCallBack(converter_.get(), refuse, nullptr, nullptr, nullptr, &error);
    ucnv_setFallback(converter_.get(), false);
    std::u16string probe(4, u'\0');
    for (const char byte : {'\x1A', '\x1C', '\x7F'}) {
      error = U_ZERO_ERROR;
      const int32_t length = ucnv_toUChars(converter_.get(), probe.data(), 4, &byte, 1, &error);
      rotatedTo_.push_back(U_SUCCESS(error) && length == 1 ? probe[0] : u'\0');
    }
    rotates_ = rotatedTo_ == std::u16string(u"\x1C\x7F\x1A");
  }

  std::optional<Bytes> encode(std::u16string text) {
    for (size_t i = 0; i < text.size(); ++i) {
      const char16_t unit = text[i];
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF) {
        ++i;
      } else if (unit >= 0xD800 && unit <= 0xDFFF) {
        return std::nullopt;
      }
    }
    const std::u16string original = text;
    if (rotates_) {
      for (char16_t& unit : text) {
        unit = unit == 0x1A ? 0x1C : unit == 0x1C ? 0x7F : unit == 0x7F ? 0x1A : unit;
      }
    }
    Bytes bytes(text.size() * 4 + 8);
    UErrorCode error = U_ZERO_ERROR;
    const int32_t length = ucnv_fromUChars(converter_.get(), reinterpret_cast<char*>(bytes.data()),
                                           static_cast<int32_t>(bytes.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &error);
    if (U_FAILURE(error)) {
      return std::nullopt;
    }
    bytes.resize(static_cast<size_t>(length));
    const bool privateUse = std::ranges::any_of(original, [](char16_t unit) {
      return (unit >= 0xE000 && unit <= 0xF8FF) || (unit >= 0xDB80 && unit <= 0xDBFF);
    });
    if (privateUse && decoder_.decode(bytes) != original) {
      return std::nullopt;
    }
    return bytes;
  }

 private:
  static void U_CALLCONV refuse(const void*, UConverterFromUnicodeArgs*, const UChar*, int32_t,
                                UChar32, UConverterCallbackReason, UErrorCode*) {}

  std::unique_ptr<UConverter, Closer> converter_;
  IcuDecoder decoder_;
  std::u16string rotatedTo_;
  bool rotates_ = false;
};

// The strong test of the encode table: every BMP unit alone, surrogates included, of every
// charset that has one.
TEST(MultiByteCharsetTest, EveryUnitEncodesAsIcuEncodesIt) {
  for (const auto& [name, charset] : multiByteCharsets()) {
    SCOPED_TRACE(name);
    IcuEncoder icu(name.c_str());
    size_t mismatches = 0;
    for (unsigned value = 0; value < 0x10000; ++value) {
      const std::u16string unit(1, static_cast<char16_t>(value));
      if (charset.encode(unit) != icu.encode(unit) && ++mismatches <= 5) {
        ADD_FAILURE() << std::hex << "unit " << value;
      }
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

// Texts of units the table has, ASCII blocks among them, then the same text with a unit it
// lacks put in: a supplementary character, GB18030's four-byte forms, a character the charset
// cannot represent, a lone surrogate, a private-use character.
TEST(MultiByteCharsetTest, MixedTextEncodesAsIcuEncodesIt) {
  std::mt19937 random(21);
  const std::u16string absent[] = {u"\U0001F600",
                                   u"\u0080",
                                   u"\u00E9",
                                   u"\u0E01",
                                   u"\uAC00",
                                   std::u16string(1, char16_t{0xD800}),
                                   std::u16string(1, char16_t{0xDC00}),
                                   u"\uE000",
                                   u"\uE5E5",
                                   u"\uF8F8",
                                   u"\u20AC",
                                   u"\uFFFD"};
  for (const char* name : {"Shift_JIS", "GB18030", "GBK", "EUC-KR", "Big5", "EUC-JP"}) {
    SCOPED_TRACE(name);
    const Charset charset = *Charset::find(name);
    IcuEncoder icu(name);
    std::vector<char16_t> units;
    for (unsigned value = 0x80; value < 0x10000; ++value) {
      const auto unit = static_cast<char16_t>(value);
      const std::optional<Bytes> bytes = icu.encode(std::u16string(1, unit));
      if (bytes && bytes->size() <= 2) {
        units.push_back(unit);
      }
    }
    ASSERT_GT(units.size(), 1000u);
    for (int round = 0; round < 200; ++round) {
      std::u16string text;
      const size_t count = 1 + random() % 400;
      for (size_t i = 0; i < count; ++i) {
        if (random() % 3 == 0) {
          const std::u16string ascii = u"plain ASCII text, 16 or more units of it, \x1A\x1C\x7F. ";
          text.append(ascii, 0, random() % ascii.size());
        }
        text.push_back(units[random() % units.size()]);
      }
      const std::optional<Bytes> expected = icu.encode(text);
      ASSERT_TRUE(expected.has_value());
      ASSERT_EQ(charset.encode(text), expected) << round;

      std::u16string mixed = text;
      const std::u16string& other = absent[random() % std::size(absent)];
      mixed.insert(random() % (mixed.size() + 1), other);
      ASSERT_EQ(charset.encode(mixed), icu.encode(mixed)) << round;
    }
  }
  const Charset gb18030 = *Charset::find("GB18030");
  EXPECT_EQ(gb18030.encode(std::u16string(u"\u4E2D\u0080")),
            (Bytes{0xD6, 0xD0, 0x81, 0x30, 0x81, 0x30}));
  EXPECT_EQ(gb18030.encode(std::u16string{u'\u4E2D', char16_t{0xD800}}), std::nullopt);
  const Charset shiftJis = *Charset::find("Shift_JIS");
  EXPECT_EQ(shiftJis.encode(std::u16string(u"\x1A\u3042\x1C\x7F")),
            (Bytes{0x1A, 0x82, 0xA0, 0x1C, 0x7F}));
  EXPECT_EQ(shiftJis.encode(std::u16string(u"\u3042\u4E2D\uAC00")), std::nullopt);
}

// Threads that meet the table first at once all encode as ICU does.
TEST(MultiByteCharsetTest, ThreadsMeetingTheTableFirstEncodeAlike) {
  const std::u16string text = u"\u4E2D\u6587 text, \u4E2D\u6587 text, \u4E2D\u6587";
  const char* const names[] = {"GBK", "Big5"};
  const Bytes expected[] = {*IcuEncoder(names[0]).encode(text), *IcuEncoder(names[1]).encode(text)};
  std::vector<std::thread> threads;
  std::vector<int> failures(6, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      const Charset charset = *Charset::find(names[t % 2]);
      const Bytes& bytes = expected[t % 2];
      for (int i = 0; i < 200; ++i) {
        std::vector<std::uint8_t> room;
        if (charset.encodeInto(text, room) != bytes.size() ||
            !std::equal(bytes.begin(), bytes.end(), room.begin())) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, std::vector<int>(failures.size(), 0));
}

// Each thread converts with converters of its own.
TEST(CharsetTest, ThreadsConvertAtTheSameTime) {
  std::vector<std::thread> threads;
  // One slot per thread: different elements may be written at the same time without a lock.
  std::vector<int> failures(7, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      // Steps by two through the 15 rows, so the seven threads use seven different charsets,
      // indexes 0 to 12.
      const CharsetCase& c = kCases[(t * 2) % std::size(kCases)];
      const Charset charset = *Charset::find(c.name);
      const Bytes bytes = bytesOf(c.bytes);
      const std::u16string units = utf16(c.text);
      for (int i = 0; i < 1000; ++i) {
        if (charset.encode(c.text) != bytes || charset.decode(bytes) != c.text ||
            charset.encode(units) != bytes || charset.decodeUtf16(bytes) != units) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    // Joining also makes each thread's count visible here, so the slots may be read without a lock
    // afterwards.
    thread.join();
  }
  EXPECT_EQ(failures, std::vector<int>(failures.size(), 0));
}

}  // namespace
}  // namespace ostra::platform
