/*
 * Checks how trace text is escaped, how a trace event owns its strings, and which bytes a finished
 * record holds. One table of raw and escaped texts drives the narrow writers, the copied event
 * name and, for its ASCII entries, the wide writer, so that they cannot drift apart. The builder
 * tests cover the key and value text that an event carries as its args, and the last tests hand
 * events to TraceEvent::writeToStream. Events here are plain locals, so a test that gives one a
 * copied name or args runs the destructor itself.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "support/diagnostics/TraceEvent.h"
#include "support/diagnostics/TracerArgsBuilder.h"
#include "support/diagnostics/Tracing.h"

namespace vesk::utils {
namespace {

struct EscapeCase {
  const char* label;
  std::string raw;
  std::string escaped;  // without the surrounding quotes
};

// No raw text holds a NUL, because the entries are also passed as C strings, which would end
// there. The bytes EF BF BD are U+FFFD, the replacement mark, and malformed input gets one for
// each bad byte: E2 82 gives two, ED A0 80 gives three. A literal is split before a b because a
// hex escape would take that letter in as another digit.
const EscapeCase kEscapeCases[] = {
    {"plain", "Context::runScript", "Context::runScript"},
    {"quote backslash tab", "a\"b\\c\td", "a\\\"b\\\\c\\td"},
    {"named controls", "\b\n\f\r", "\\b\\n\\f\\r"},
    {"other controls as \\u00XX", "\x01\x07\x0b\x0e\x1f", "\\u0001\\u0007\\u000b\\u000e\\u001f"},
    {"coloured console line", "\x1b[31mred\x1b[0m", "\\u001b[31mred\\u001b[0m"},
    {"delete passes", "\x7f", "\x7f"},
    {"utf8 passes", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e",
     "caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e"},
    {"empty", "", ""},
    // A file that is not UTF-8 is refused whole by strict readers.
    {"stray continuation byte",
     "a\x80"
     "b",
     "a\xef\xbf\xbd"
     "b"},
    {"truncated form, one mark a byte", "\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
    {"surrogate form", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    {"invalid lead",
     "\xff"
     "ok",
     "\xef\xbf\xbd"
     "ok"},
};

bool hasNonAscii(const std::string& text) {
  for (const char c : text) {
    // Without the cast, byte C3 is negative where char is signed and would compare below 0x80.
    if (static_cast<unsigned char>(c) >= 0x80) {
      return true;
    }
  }
  return false;
}

std::string narrow(const std::string& value) {
  std::ostringstream stream;
  tracerValueToJson(stream, value);
  return stream.str();
}

// Kept apart from narrow(), whose parameter would turn a pointer into a std::string first, so that
// neither the pointer overload nor a null could be tested.
std::string narrowPointer(const char* value) {
  std::ostringstream stream;
  tracerValueToJson(stream, value);
  return stream.str();
}

// Turns each byte into one wide unit, which is right for ASCII alone: the two UTF-8 bytes of
// U+00E9 would become two units.
std::wstring widen(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

TEST(TracingEscape, EveryWriterAppliesTheSameRule) {
  for (const EscapeCase& c : kEscapeCases) {
    SCOPED_TRACE(c.label);
    const std::string quoted = "\"" + c.escaped + "\"";
    EXPECT_EQ(narrow(c.raw), quoted);
    EXPECT_EQ(narrowPointer(c.raw.c_str()), quoted);

    vesk_trace_event event{};
    // Escaping happens at the time of the copy, so event.name holds the escaped form without
    // quotes. The record writer must then not escape it a second time.
    TraceEvent::setNameCopy(&event, c.raw.c_str());
    ASSERT_NE(event.name, nullptr);
    EXPECT_EQ(std::string(event.name), c.escaped);
    EXPECT_TRUE(event.nameOwned);
    EXPECT_EQ(event.destructor, &TraceEvent::eventDestructor);
    // The destructor has to null the pointer and clear the flag, or a second run would free the
    // same copy again.
    event.destructor(&event);
    EXPECT_EQ(event.name, nullptr);
    EXPECT_FALSE(event.nameOwned);
  }
}

TEST(TracingEscape, WideWritersEscapeUnitByUnit) {
  std::wostringstream stream;
  // The length 9 counts units: a, quote, b, backslash, c, tab, d, U+0001 and U+00E9. The last one
  // passes unchanged because a wide stream takes it as a single unit.
  tracerValueToJson(stream, std::wstring(L"a\"b\\c\td\x01\x00e9", 9));
  EXPECT_EQ(stream.str(), std::wstring(L"\"a\\\"b\\\\c\\td\\u0001\x00e9\""));

  std::wostringstream flags;
  tracerValueToJson(flags, true);
  flags << L',';
  tracerValueToJson(flags, false);
  EXPECT_EQ(flags.str(), L"true,false");

  for (const EscapeCase& c : kEscapeCases) {
    // This drops the valid UTF-8 entry and the four malformed ones. The delete character, 0x7F, is
    // still ASCII and must pass the wide writer unescaped too.
    if (hasNonAscii(c.raw)) {
      continue;  // wide text holds UTF-16 units, not UTF-8 bytes
    }
    SCOPED_TRACE(c.label);
    std::wostringstream wide;
    tracerValueToJson(wide, widen(c.raw));
    EXPECT_EQ(wide.str(), widen("\"" + c.escaped + "\""));
  }
}

// Strict JSON parsers refuse any raw unit below U+0020.
TEST(TracingEscape, EveryControlCharacterIsEscaped) {
  for (int unit = 0; unit < 0x20; ++unit) {
    SCOPED_TRACE(unit);
    char form[8];
    if (unit >= 8 && unit <= 13 && unit != 11) {
      std::snprintf(form, sizeof(form), "\\%c", "btnvfr"[unit - 8]);
    } else {
      std::snprintf(form, sizeof(form), "\\u%04x", unit);
    }
    const std::string expected = std::string("\"") + form + "\"";
    EXPECT_EQ(narrow(std::string(1, static_cast<char>(unit))), expected);
    std::wostringstream wide;
    tracerValueToJson(wide, std::wstring(1, static_cast<wchar_t>(unit)));
    EXPECT_EQ(wide.str(), widen(expected));
  }
}

TEST(TracingEscape, StringsAreWrittenByLengthAndNullPointersAsEmpty) {
  // The explicit length keeps the b after the NUL. Built from the literal alone, the string would
  // stop at a.
  EXPECT_EQ(narrow(std::string("a\0b", 3)), "\"a\\u0000b\"");
  EXPECT_EQ(narrowPointer(nullptr), "\"\"");
}

TEST(TracingEscape, NonAsciiWideTextBecomesUtf8) {
  std::ostringstream fromString;
  tracerValueToJson(fromString, std::wstring(L"\x00e9"));
  EXPECT_EQ(fromString.str(), "\"\xc3\xa9\"");

  std::ostringstream fromPointer;
  tracerValueToJson(fromPointer, L"x\"\x00e9");
  EXPECT_EQ(fromPointer.str(), "\"x\\\"\xc3\xa9\"");

  // Narrow UTF-8 onto a wide stream goes through UTF-16 units.
  std::wostringstream wide;
  tracerValueToJson(wide, std::string("\xc3\xa9\t"));
  EXPECT_EQ(wide.str(), L"\"\x00e9\\t\"");
}

// Takes keys and values in turn. The array from releaseStr() belongs to the caller, so its text is
// copied before delete[].
std::string built(const auto&... pairs) {
  TracerArgsBuilder builder;
  builder.build(pairs...);
  char* text = builder.releaseStr();
  std::string result(text);
  delete[] text;
  return result;
}

TEST(TracerArgsBuilder, WritesPairsWithoutBracesOrSpaces) {
  EXPECT_EQ(built("sort_index", 5), "\"sort_index\":5");
  EXPECT_EQ(built("useCache", true, "generateCache", false),
            "\"useCache\":true,\"generateCache\":false");
  // The largest unsigned value must keep its digits: taken as signed it would print as -1, and a
  // double could not hold it exactly.
  EXPECT_EQ(built("order", -700, "big", uint64_t{18446744073709551615ULL}),
            "\"order\":-700,\"big\":18446744073709551615");
  EXPECT_EQ(built("message", std::string("say \"hi\"\n"), "file", "a\\b.js"),
            "\"message\":\"say \\\"hi\\\"\\n\",\"file\":\"a\\\\b.js\"");
  EXPECT_EQ(built("filename", std::wstring(L"\x00e9.js")), "\"filename\":\"\xc3\xa9.js\"");
}

// Releasing does not empty the builder, so the second text starts with the first pair again, and
// the later build() supplies the comma between them. The two results are separate arrays, each
// freed on its own.
TEST(TracerArgsBuilder, ReleaseStrCopiesTheTextSoFar) {
  TracerArgsBuilder builder;
  char* empty = builder.releaseStr();
  EXPECT_STREQ(empty, "");
  delete[] empty;
  builder.build("a", 1);
  char* first = builder.releaseStr();
  builder.build("b", 2);
  char* second = builder.releaseStr();
  EXPECT_STREQ(first, "\"a\":1");
  EXPECT_STREQ(second, "\"a\":1,\"b\":2");
  delete[] first;
  delete[] second;
}

TEST(TraceEvent, SetArgsOwnsTheTextAndTheDestructorFreesIt) {
  vesk_trace_event event{};
  TraceEvent::setArgs(&event, "sort_index", 5);
  ASSERT_NE(event.args, nullptr);
  EXPECT_STREQ(event.args, "\"sort_index\":5");
  // Setting args also installs the destructor, so whoever finishes the event can free it through
  // that one pointer.
  EXPECT_EQ(event.destructor, &TraceEvent::eventDestructor);
  EXPECT_EQ(event.name, nullptr);

  // Setting either twice must not leak the first copy (checked by the leak sanitizer).
  TraceEvent::setArgs(&event, "message", std::string("second"));
  TraceEvent::setNameCopy(&event, "first");
  TraceEvent::setNameCopy(&event, "second");
  // A second setArgs replaces the text, whereas a second build() on one builder appends to it.
  EXPECT_STREQ(event.args, "\"message\":\"second\"");
  EXPECT_STREQ(event.name, "second");

  event.destructor(&event);
  EXPECT_EQ(event.args, nullptr);
  EXPECT_EQ(event.name, nullptr);
  // Running it again finds nothing left to free.
  event.destructor(&event);
}

TEST(TraceEvent, SetNameCopyOfNullLeavesTheEventNameless) {
  vesk_trace_event event{};
  TraceEvent::setNameCopy(&event, nullptr);
  EXPECT_EQ(event.name, nullptr);
  EXPECT_FALSE(event.nameOwned);
}

// The destructor is installed here for the args while the name is a string literal. With nameOwned
// false it must leave that pointer alone, since deleting a literal is undefined behaviour.
TEST(TraceEvent, DestructorLeavesStaticNamesAlone) {
  vesk_trace_event event{};
  event.name = "static";
  TraceEvent::setArgs(&event, "k", 1);
  event.destructor(&event);
  EXPECT_STREQ(event.name, "static");
  EXPECT_EQ(event.args, nullptr);
}

// The standard does not fix how a thread id prints, so expected texts are made with the same
// operator<<.
std::string tidText(std::thread::id id) {
  std::ostringstream stream;
  stream << id;
  return stream.str();
}

TEST(TraceEvent, WriteToStreamRecordForms) {
  const std::thread::id tid = std::this_thread::get_id();
  const std::string t = tidText(tid);

  struct Case {
    const char* label;
    vesk_trace_event event;
    const char* args;
    std::string expected;
  };
  // The second and third initialisers are ts and id. A record starts with a newline and ends with
  // a comma, so records can be appended to an open array. Id 0 stands for no id and its key is
  // left out, while id 7 adds "id":7 after the pid. The nameless event has id 9 and still writes
  // nothing.
  const Case cases[] = {
      {"nameless writes nothing",
       {nullptr, 5, 9, "Vesk", nullptr, nullptr, 'B', false},
       nullptr,
       ""},
      {"no id, no args",
       {nullptr, 12, 0, "Vesk", "Context::runScript", nullptr, 'B', false},
       nullptr,
       "\n{\"name\":\"Context::runScript\",\"cat\":\"Vesk\",\"ph\":\"B\",\"ts\":12,\"tid\":\"" + t +
           "\",\"pid\":1},"},
      {"id and args",
       {nullptr, 18446744073709551615ULL, 7, "Threading", "TaskQueue::async", nullptr, 's', false},
       "\"k\":1",
       "\n{\"name\":\"TaskQueue::async\",\"cat\":\"Threading\",\"ph\":\"s\",\"ts\":"
       "18446744073709551615,\"tid\":\"" +
           t + "\",\"pid\":1,\"id\":7,\"args\":{\"k\":1}},"},
      {"null category written empty",
       {nullptr, 4, 0, nullptr, "Info", nullptr, 'I', false},
       nullptr,
       "\n{\"name\":\"Info\",\"cat\":\"\",\"ph\":\"I\",\"ts\":4,\"tid\":\"" + t + "\",\"pid\":1},"},
      {"static name and category escaped",
       {nullptr, 2, 0, "Odd\x1b\"cat\"", "a\\b\nc\x01", nullptr, 'I', false},
       nullptr,
       "\n{\"name\":\"a\\\\b\\nc\\u0001\",\"cat\":\"Odd\\u001b\\\"cat\\\"\",\"ph\":\"I\","
       "\"ts\":2,\"tid\":\"" +
           t + "\",\"pid\":1},"},
      {"args without id",
       {nullptr, 3, 0, "Logger", "Info", nullptr, 'I', false},
       "\"message\":\"m\"",
       "\n{\"name\":\"Info\",\"cat\":\"Logger\",\"ph\":\"I\",\"ts\":3,\"tid\":\"" + t +
           "\",\"pid\":1,\"args\":{\"message\":\"m\"}},"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    vesk_trace_event event = c.event;
    // A writable copy for event.args to point into. It must outlive the write, and since the
    // destructor pointer is null, the string keeps ownership.
    std::string args = c.args != nullptr ? c.args : "";
    event.args = c.args != nullptr ? args.data() : nullptr;
    std::ostringstream stream;
    // Text already in the stream shows that a record is appended and that a nameless event leaves
    // the stream as it was.
    stream << "prefix";
    TraceEvent::writeToStream(event, stream, tid, 1);
    EXPECT_EQ(stream.str(), "prefix" + c.expected);
  }
}

TEST(TraceEvent, EachRecordCarriesTheThreadIdItWasGiven) {
  std::thread::id other;
  std::thread([&other] { other = std::this_thread::get_id(); }).join();
  const std::thread::id self = std::this_thread::get_id();
  ASSERT_NE(other, self);
  const vesk_trace_event event{nullptr, 1, 0, "Vesk", "n", nullptr, 'B', false};
  // The order covers a change of thread, a repeat and a return, so an id text kept over from the
  // previous call would show up as a mismatch.
  for (const std::thread::id tid : {self, other, other, self}) {
    std::ostringstream stream;
    TraceEvent::writeToStream(event, stream, tid, 1);
    EXPECT_NE(stream.str().find("\"tid\":\"" + tidText(tid) + "\""), std::string::npos)
        << stream.str();
  }
}

TEST(TraceEvent, CopiedNamesAreWrittenEscapedOnce) {
  vesk_trace_event event{};
  event.cat = "RunLoopQueue";
  event.ph = 'B';
  TraceEvent::setNameCopy(&event, "say \"x\"\x1b");
  std::ostringstream stream;
  TraceEvent::writeToStream(event, stream, std::this_thread::get_id(), 1);
  EXPECT_NE(stream.str().find("{\"name\":\"say \\\"x\\\"\\u001b\",\"cat\":\"RunLoopQueue\""),
            std::string::npos)
      << stream.str();
  event.destructor(&event);
}

}  // namespace
}  // namespace vesk::utils
