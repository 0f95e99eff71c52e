/*
 * Checks the text and level a log call delivers to the installed backend, the names of the levels,
 * the lines written to stderr and how long a backend lives. The fixture tests start with recorder_
 * already installed: a call is dropped if its category is disabled, otherwise it is formatted and
 * handed to recorder_, whose entries() are compared afterwards. Tests that install another backend
 * go through the same shared holder, so whichever backend was set last gets the next line. The
 * platform message test bypasses Logger and captures stderr directly.
 */
#include "support/diagnostics/Logger.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/diagnostics/LoggerBackend.h"
#include "tests/common/log_test_support.h"

namespace {

using vesk::utils::ConsoleLoggerBackend;
using vesk::utils::LogCategory;
using vesk::utils::Logger;
using vesk::utils::LoggerBackend;
using vesk::utils::LogLevel;
using vesk::utils::SinkLoggerBackend;
using vesk::utils::testing::RecordingBackend;
using Entry = vesk::utils::testing::LogEntry;
using task_queue = vesk::threading::log::task_queue;

// Counts how often it is written, to show whether a line was formatted.
struct FormatProbe {
  // A pointer, because the stream operator takes the probe by const reference and must still be
  // able to count.
  int* writes;
};
std::ostream& operator<<(std::ostream& os, const FormatProbe& probe) {
  ++*probe.writes;
  return os << "probe";
}

// A type whose own stream operator must not be used for its pointers.
struct Noisy {};
// If the logger streamed a Noisy* as it is, this overload would win over the one for void pointers
// and the expected 0x1234abcd would read "not an address". When the logger behaves, nothing calls
// it, hence the attribute.
[[maybe_unused]] std::ostream& operator<<(std::ostream& os, const Noisy*) {
  return os << "not an address";
}

// logInCategory takes both the bracketed name and the on/off switch from the tag type, so a
// category needs no object of its own here.
struct enabled_test_tag {
  static constexpr const char* kLogCategoryName = "test_tag";
  static constexpr bool kLogCategoryEnabled = true;
};

using LoggerTest = vesk::utils::testing::RecordingLogTest;

TEST_F(LoggerTest, FormatsCategoryAndValuesSeparatedBySingleSpaces) {
  // Only the address is printed; the pointer refers to no object and must never be dereferenced.
  auto* fence = reinterpret_cast<Noisy*>(0x1234abcdULL);
  Noisy* nullObject = nullptr;

  Logger::logWithLevel(LogLevel::Info, "## FILE TRACING STARTED ##");
  Logger::logWithLevel(LogLevel::Verbose, "Code cache was rejected for", std::string("a b.js"));
  Logger::logWithLevel(LogLevel::Error, "No async handler for JavaScript context", nullObject);
  Logger::logWithLevel(LogLevel::Error, "No async handler for JavaScript context", fence);
  // The separator is added even after a line break: the newline, one separating space and the two
  // spaces of the text give three spaces before the x.
  Logger::logWithLevel(LogLevel::Debug, "\n", std::string("  x = 1;\n  ^"));
  Logger::logInCategory<enabled_test_tag>(LogLevel::Info, "Fence::updateStatus", fence, 2);
  Logger::logInCategory<enabled_test_tag>(LogLevel::Info, "BaseTaskPtr::enqueueLater start", fence,
                                          -1500000000LL);
  Logger::logWithLevel(LogLevel::Warn, "", std::string());

  const std::vector<Entry> expected = {
      {LogLevel::Info, "[general] ## FILE TRACING STARTED ##"},
      {LogLevel::Verbose, "[general] Code cache was rejected for a b.js"},
      {LogLevel::Error, "[general] No async handler for JavaScript context 0x0"},
      {LogLevel::Error, "[general] No async handler for JavaScript context 0x1234abcd"},
      {LogLevel::Debug, "[general] \n   x = 1;\n  ^"},
      {LogLevel::Info, "[test_tag] Fence::updateStatus 0x1234abcd 2"},
      {LogLevel::Info, "[test_tag] BaseTaskPtr::enqueueLater start 0x1234abcd -1500000000"},
      {LogLevel::Warn, "[general]  "},
  };
  EXPECT_EQ(recorder_->entries(), expected);
}

TEST_F(LoggerTest, DisabledCategoryFormatsNothing) {
  const LogCategory& category = LogCategory::withName<task_queue>();
  EXPECT_STREQ(category.name, "task_queue");
  EXPECT_FALSE(category.enabled);

  int writes = 0;
  task_queue::logWithLevel(LogLevel::Info, "Fence::Fence", FormatProbe{&writes});
  // Even the Fatal level does not get past a disabled category.
  task_queue::logWithLevel(LogLevel::Fatal, "Fence::updateStatus", FormatProbe{&writes}, 1);
  // The probes are built as arguments either way; a count of zero shows that none was ever
  // streamed.
  EXPECT_EQ(writes, 0);
  EXPECT_TRUE(recorder_->entries().empty());

  // The same value in an enabled category is formatted exactly once.
  Logger::logWithLevel(LogLevel::Info, "value", FormatProbe{&writes});
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(recorder_->entries(), (std::vector<Entry>{{LogLevel::Info, "[general] value probe"}}));
}

TEST_F(LoggerTest, EachTagHasOneCategory) {
  // Addresses are compared, not contents: one tag must lead to the same object on every call, and
  // two tags to different objects.
  EXPECT_EQ(&LogCategory::withName<Logger>(), &LogCategory::withName<Logger>());
  EXPECT_NE(&LogCategory::withName<Logger>(), &LogCategory::withName<task_queue>());
  EXPECT_STREQ(LogCategory::withName<Logger>().name, "general");
  EXPECT_TRUE(LogCategory::withName<Logger>().enabled);
}

// Fatal (7) must return to the caller or the loop would end there, and both Silent (8) and the
// unnamed value 9 must still reach the backend.
TEST_F(LoggerTest, NoLevelIsFilteredOrFatal) {
  for (int value = 0; value <= 9; ++value) {
    Logger::logWithLevel(static_cast<LogLevel>(value), "level");
  }
  const auto entries = recorder_->entries();
  // Stops the test on a wrong count, because the loop below indexes entries up to 9.
  ASSERT_EQ(entries.size(), 10u);
  for (int value = 0; value <= 9; ++value) {
    EXPECT_EQ(entries[value].level, static_cast<LogLevel>(value));
  }
}

TEST(LevelToCharTest, NamesFromTheTableAndEmptyBeyondIt) {
  // Plain integers, so that values without a named level, such as 9, 255 and -1, can be cast and
  // tried as well.
  const std::pair<int, const char*> cases[] = {
      {0, "Unknown"}, {1, "Default"}, {2, "Verbose"}, {3, "Debug"}, {4, "Info"}, {5, "Warn"},
      {6, "Error"},   {7, "Fatal"},   {8, "Silent"},  {9, ""},      {255, ""},   {-1, ""},
  };
  for (const auto& [value, name] : cases) {
    // EXPECT_STREQ tells a null pointer from an empty string, so a null result beyond the table
    // would fail.
    EXPECT_STREQ(vesk::utils::levelToChar(static_cast<LogLevel>(value)), name) << value;
  }
}

TEST(LogPlatformMessageTest, WritesLevelThenLineAfterTheSystemPrefix) {
  struct Case {
    int level;
    std::string line;
    std::string suffix;
  };
  // Each bad byte gets its own replacement character, written EF BF BD: the cut sequence E2 82
  // yields two, not one for the whole sequence. After C3 the byte 28 is a valid "(" and stays. The
  // last two cases pass a length because a plain literal would end at its zero byte: 10 bytes of
  // "[general] ", 2 of "ok", the zero and FF make 14.
  const Case cases[] = {
      {6, "[general] ZAV Runtime error: boom", "] [Error] [general] ZAV Runtime error: boom\n"},
      {9, "[general] ZAV Runtime error: boom", "] [] [general] ZAV Runtime error: boom\n"},
      {4, "[general] caf\xC3\xA9 \xF0\x9F\x98\x80",
       "] [Info] [general] caf\xC3\xA9 \xF0\x9F\x98\x80\n"},
      // Ill-formed UTF-8 keeps the line; only the bad bytes are replaced.
      {6, "[general] bad \xC3\x28 byte", "] [Error] [general] bad \xEF\xBF\xBD( byte\n"},
      {6, "[general] overlong \xC0\xAF", "] [Error] [general] overlong \xEF\xBF\xBD\xEF\xBF\xBD\n"},
      {6, "[general] surrogate \xED\xA0\x80.",
       "] [Error] [general] surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.\n"},
      {6, "[general] cut \xE2\x82", "] [Error] [general] cut \xEF\xBF\xBD\xEF\xBF\xBD\n"},
      {6, "[general] \x80 stray", "] [Error] [general] \xEF\xBF\xBD stray\n"},
      {6, "[general] lead \xFF\xF8x", "] [Error] [general] lead \xEF\xBF\xBD\xEF\xBF\xBDx\n"},
      {6, "[general] max \xF4\x90\x80\x80!",
       "] [Error] [general] max \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!\n"},
      {6, "[general] \xC3\xA9\xC3(\xE2\x82\xAC",
       "] [Error] [general] \xC3\xA9\xEF\xBF\xBD(\xE2\x82\xAC\n"},
      // The platform string ends at the first zero byte, bad bytes after it or not.
      {6, std::string("[general] ok\0\xFF", 14), "] [Error] [general] ok\n"},
      {6, std::string("[general] \xFF\0\xFF", 13), "] [Error] [general] \xEF\xBF\xBD\n"},
  };
  for (const auto& [level, line, suffix] : cases) {
    testing::internal::CaptureStderr();
    vesk::utils::logPlatformMessage(static_cast<LogLevel>(level), line);
    const std::string out = testing::internal::GetCapturedStderr();
    // Without this stop, a shorter output would make the subtraction below wrap around and substr
    // throw.
    ASSERT_GE(out.size(), suffix.size()) << out;
    EXPECT_EQ(out.substr(out.size() - suffix.size()), suffix) << out;
    // The first line break must be the last character, so the message is written as one line with
    // a single ending.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  }
}

TEST_F(LoggerTest, NullBackendRestoresTheConsole) {
  const auto& console = Logger::getDefaultLoggerBackend();
  ASSERT_NE(console, nullptr);
  EXPECT_NE(dynamic_cast<ConsoleLoggerBackend*>(console.get()), nullptr);
  // Confirms the starting point: the fixture's recorder is current and the console is only the
  // default.
  EXPECT_EQ(Logger::getLoggerBackend().load(), recorder_);

  // Null does not leave the holder empty; it selects the very same console object that was read
  // above.
  Logger::setLoggerBackend(nullptr);
  EXPECT_EQ(Logger::getLoggerBackend().load(), console);

  testing::internal::CaptureStderr();
  Logger::logWithLevel(LogLevel::Fatal, "after restore");
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("] [Fatal] [general] after restore\n"), std::string::npos) << out;
  EXPECT_TRUE(recorder_->entries().empty());
}

TEST_F(LoggerTest, ReplacedBackendIsReleased) {
  // A weak pointer observes the backend without keeping it alive, so expiry shows that the last
  // owner let go.
  std::weak_ptr<RecordingBackend> watch;
  {
    auto temporary = std::make_shared<RecordingBackend>();
    watch = temporary;
    Logger::setLoggerBackend(temporary);
  }
  // The local owner is gone by now, so only the logger's reference can be keeping the backend
  // alive.
  ASSERT_FALSE(watch.expired());
  Logger::setLoggerBackend(recorder_);
  EXPECT_TRUE(watch.expired());
}

TEST_F(LoggerTest, SinkForwardsToFirstThenSecond) {
  // Each recorder's own entries cannot show which of the two was called first; a journal written
  // by both can.
  auto journal = std::make_shared<std::vector<std::string>>();
  auto first = std::make_shared<RecordingBackend>("first", journal);
  auto second = std::make_shared<RecordingBackend>("second", journal);
  Logger::setLoggerBackend(std::make_shared<SinkLoggerBackend>(first, second));

  Logger::logWithLevel(LogLevel::Info, "one");
  Logger::logWithLevel(LogLevel::Warn, "two");

  const std::vector<std::string> expected = {"first:[general] one", "second:[general] one",
                                             "first:[general] two", "second:[general] two"};
  EXPECT_EQ(*journal, expected);
  EXPECT_EQ(first->entries(), second->entries());
  EXPECT_EQ(first->entries()[1].level, LogLevel::Warn);
}

// Replaces itself while handling a line, then checks it still exists.
class SelfReplacingBackend : public LoggerBackend {
 public:
  // Kept outside the backend, so that the flag and the count can still be read once the backend
  // has been destroyed.
  struct State {
    bool destroyed = false;
    int callsSurvived = 0;
  };

  SelfReplacingBackend(std::shared_ptr<LoggerBackend> next, std::shared_ptr<State> state)
      : next_(std::move(next)), state_(std::move(state)) {}
  ~SelfReplacingBackend() override { state_->destroyed = true; }

  void logMessage(LogLevel, const std::string&) override {
    // A local owner of the state: if the next call destroyed this object, reading the member
    // state_ afterwards would touch freed memory. After the replacement only this local is used.
    const std::shared_ptr<State> state = state_;
    Logger::setLoggerBackend(next_);
    if (!state->destroyed) {
      ++state->callsSurvived;
    }
  }

 private:
  std::shared_ptr<LoggerBackend> next_;
  std::shared_ptr<State> state_;
};

TEST_F(LoggerTest, BackendReplacedDuringItsCallStaysAliveUntilItReturns) {
  auto state = std::make_shared<SelfReplacingBackend::State>();
  // The holder becomes the backend's only owner.
  Logger::setLoggerBackend(std::make_shared<SelfReplacingBackend>(recorder_, state));

  Logger::logWithLevel(LogLevel::Info, "first");
  // The call survived the replacement, yet the backend is gone once the log call has returned: the
  // logger holds its own reference for the length of the call and no longer.
  EXPECT_EQ(state->callsSurvived, 1);
  EXPECT_TRUE(state->destroyed);

  Logger::logWithLevel(LogLevel::Info, "second");
  // "first" went to the backend that replaced itself and did not pass it on, so the recorder holds
  // only the second line.
  EXPECT_EQ(recorder_->entries(), (std::vector<Entry>{{LogLevel::Info, "[general] second"}}));
}

}  // namespace
