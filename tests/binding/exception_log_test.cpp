// The failure pattern after engine calls, uncaught-exception listeners and
// the log lines of an exception nobody claimed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "binding/context/Context.h"
#include "binding/context/NapiStatus.h"
#include "binding/scripts/ExceptionLog.h"
#include "binding/scripts/MessageSource.h"
#include "support/diagnostics/ZavAssert.h"
#include "tests/common/fake_engine.h"

namespace {

using fake::E;
using testing::ElementsAre;
using testing::Pair;
using vesk::krel::Context;
using vesk::krel::UncaughtExceptionEvent;
using vesk::utils::LogLevel;

using ExceptionLogTest = fake::CreatedContextTest;

// Each row fails one key creation and shows which status decides whether an exception is looked
// for. The status recorded in the engine's last error info wins over the returned one.
TEST_F(ExceptionLogTest, AFailureWithAPendingExceptionIsLoggedAndTheCallerGoesOn) {
  struct Case {
    napi_status status;
    napi_status recorded;
    bool infoFails;
    bool logged;
  };
  // Row two returns a generic failure but the record says pending, so it logs. In rows three and
  // four the info cannot be read and the returned status decides instead: pending logs, generic
  // does not, although row four's record says pending. In row five neither status says pending.
  const Case cases[] = {
      {napi_pending_exception, napi_pending_exception, false, true},
      {napi_generic_failure, napi_pending_exception, false, true},
      {napi_pending_exception, napi_generic_failure, true, true},
      {napi_generic_failure, napi_pending_exception, true, false},
      {napi_generic_failure, napi_generic_failure, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << "/" << c.recorded << "/" << c.infoFails);
    // The counts below are per row, so the calls of the previous row must go first.
    E().clearCalls();
    fake::LogCapture log;
    E().failNext("napi_create_string_utf8", c.status, c.recorded);
    // This switch stays on until it is reset, unlike the failure armed above, which is used up by
    // one call.
    E().lastErrorInfoFails = c.infoFails;
    // getProperty goes on to the lookup after the failed key.
    napi_value result = context->getProperty(nullptr, "x");
    E().lastErrorInfoFails = false;
    EXPECT_EQ(result, nullptr);
    // Both the key and the lookup with the missing key fail.
    EXPECT_EQ(E().count("napi_get_property"), 1u);
    // Both failures ask for the error info, even when that query itself fails.
    EXPECT_EQ(E().count("napi_get_last_error_info"), 2u);
    // Only the failed key can carry the pending exception. The failed lookup that follows adds no
    // second fetch, so a logged row fetches and clears exactly once.
    EXPECT_EQ(E().count("napi_get_and_clear_last_exception"), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_THAT(log.lines(),
                  ElementsAre(Pair(LogLevel::Error, "[general] Uncaught JS Exception: ")));
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

// A good status returns before any engine call, so checking a successful call costs not even a
// query for the last error info.
TEST_F(ExceptionLogTest, SuccessAsksNothingMore) {
  EXPECT_TRUE(vesk::krel::checkNAPIStatus(*context, napi_ok));
  EXPECT_TRUE(E().calls.empty());
}

// Listeners run in the order they were added and share one event object. Setting handled does not
// stop the dispatch; it is read after the last listener to decide about the log line.
TEST_F(ExceptionLogTest, ListenersSeeTheExceptionAndOneThatClaimsItSilencesTheLog) {
  fake::LogCapture log;
  napi_value exception = E().newValue(fake::Value::Object, "boom");
  std::vector<std::string> seen;
  context->onUncaughtExceptionEvent().addListener([&](UncaughtExceptionEvent& event) {
    seen.push_back("first");
    EXPECT_EQ(event.context(), context);
    EXPECT_EQ(event.exception(), exception);
    EXPECT_EQ(event.source(), nullptr);
    EXPECT_FALSE(event.isParserError());
    // The second listener sees this write because the event is passed by reference, which is why
    // it records "second saw handled".
    event.handled = true;
  });
  context->onUncaughtExceptionEvent().addListener([&](UncaughtExceptionEvent& event) {
    seen.push_back(event.handled ? "second saw handled" : "second");
  });
  context->logException(exception, nullptr, false);
  EXPECT_THAT(seen, ElementsAre("first", "second saw handled"));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ExceptionLogTest, AListenerThatDoesNotClaimLeavesTheLogLine) {
  fake::LogCapture log;
  int calls = 0;
  // This listener leaves handled as it was, so being heard alone does not keep the exception out
  // of the log.
  context->onUncaughtExceptionEvent().addListener([&](UncaughtExceptionEvent&) { ++calls; });
  context->logException(E().newValue(fake::Value::Object, "boom"), nullptr, false);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(log.lines().size(), 1u);
}

// The listener list must stay usable while it is being walked. The outer call raises depth to 1
// and logs again; the inner dispatch raises it to 2 and stops there. Nobody claims either
// exception, so two lines are written.
TEST_F(ExceptionLogTest, AListenerMayLogAnotherExceptionFromInsideTheDispatch) {
  fake::LogCapture log;
  int depth = 0;
  context->onUncaughtExceptionEvent().addListener([&](UncaughtExceptionEvent& event) {
    if (++depth == 1) {
      event.context()->logException(nullptr, nullptr, false);
    }
  });
  // A direct call logs a null exception every time. The limit of one report per Context applies to
  // failures that arrive through checkNAPIStatus.
  context->logException(nullptr, nullptr, false);
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(log.lines().size(), 2u);
}

// The Context is a local here, so it cannot produce a shared pointer to itself. The throw comes
// before the dispatch and before any output, hence no listener call and no log line.
TEST_F(ExceptionLogTest, AContextNoSharedPointerOwnsCannotLog) {
  Context unowned;
  bool called = false;
  unowned.onUncaughtExceptionEvent().addListener([&](UncaughtExceptionEvent&) { called = true; });
  fake::LogCapture log;
  EXPECT_THROW(unowned.logException(nullptr, nullptr, false), std::bad_weak_ptr);
  EXPECT_FALSE(called);
  EXPECT_TRUE(log.lines().empty());
}

TEST(UncaughtExceptionLogTest, ASourceLineGetsACaretUnderItsColumnBeforeTheErrorLine) {
  fake::LogCapture log;
  const std::string text = "file.js:1";
  // The column counts from zero: in "let x = ;" index 8 is the semicolon. The logged line starts
  // with one extra space, so the caret line needs 1 + 8 = 9 spaces before the caret.
  vesk::krel::writeUncaughtExceptionLog(&text, "let x = ;", 8);
  EXPECT_THAT(log.lines(),
              ElementsAre(Pair(LogLevel::Debug, "[general] \n let x = ;\n         ^\n"),
                          Pair(LogLevel::Error, "[general] Uncaught JS Exception: \nfile.js:1\n")));
  // The caret stands under the ninth character of the line as logged.
  const std::string debug = log.lines()[0].second;
  const size_t lineStart = debug.find("let");
  const size_t caretLineStart = debug.find('\n', lineStart) + 1;
  // Both sides are offsets within their own line. With the expected text, "let" starts at 12 after
  // a newline at 10, so the right side is 12 - 10 - 1 + 8 = 9, and the caret at 31 on a line
  // starting at 22 gives 9 as well.
  EXPECT_EQ(debug.find('^') - caretLineStart, lineStart - debug.rfind('\n', lineStart) - 1 + 8);
}

TEST(UncaughtExceptionLogTest, AnEmptySourceLineGivesOnlyTheErrorLine) {
  fake::LogCapture log;
  const std::string text = "file.js:3";
  // Column 4 is ignored because there is no source text to point into; the Debug entry is dropped
  // as a whole.
  vesk::krel::writeUncaughtExceptionLog(&text, "", 4);
  EXPECT_THAT(log.lines(),
              ElementsAre(Pair(LogLevel::Error, "[general] Uncaught JS Exception: \nfile.js:3\n")));
}

TEST(UncaughtExceptionLogTest, AColumnTooLargeToWriteIsReportedInsteadOfLogged) {
  fake::LogCapture log;
  auto mock = std::make_shared<vesk::utils::ZavMessageMock>();
  vesk::utils::ZavMessageScope scope(mock);
  const std::string text = "file.js:1";
  // Padding up to this column cannot be built. The failure reaches the message mock, and the error
  // line is not written in part either.
  vesk::krel::writeUncaughtExceptionLog(&text, "x", INT64_MAX - 1);
  EXPECT_THAT(mock->messages(), ElementsAre("Error while writing to stringstream"));
  // Other log lines are tolerated here; only the error line must be missing.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.second.find("Uncaught JS Exception:"), std::string::npos);
  }
}

// The error line carries the exception's own text: an object's name and
// message as an Error shows them (its stack when it has no message); a
// primitive's string form; nothing for undefined or an object without either.
// The message source's text follows.
TEST_F(ExceptionLogTest, TheErrorLineCarriesTheExceptionsOwnText) {
  // Properties are written straight into the fake's record of the value, so building a case makes
  // no property calls on the engine.
  auto value = [](fake::Value::Kind kind, const std::string& text,
                  std::map<std::string, napi_value> properties = {}) {
    napi_value made = E().newValue(kind, text);
    fake::Engine::valueOf(made)->properties = std::move(properties);
    return made;
  };
  auto string = [&](const std::string& text) { return value(fake::Value::String, text); };
  // This error has both a message and a stack. Its expected text is "Error: boom", so the stack is
  // left out as soon as there is a message.
  const napi_value error = value(fake::Value::Object, "error",
                                 {{"stack", string("Error: boom\n    at f.js:1:1")},
                                  {"message", string("boom")},
                                  {"name", string("Error")}});
  struct Case {
    const char* name;
    napi_value exception;
    std::string text;
  };
  // Name and message are joined with ": " only when both have text, so an empty message gives
  // plain "RangeError". A name that is not a string is skipped, not converted. Null prints as
  // "null" while undefined prints nothing.
  const Case cases[] = {
      {"an Error", error, "Error: boom"},
      {"an empty message",
       value(fake::Value::Object, "e", {{"message", string("")}, {"name", string("RangeError")}}),
       "RangeError"},
      {"a message only", value(fake::Value::Object, "m", {{"message", string("only this")}}),
       "only this"},
      {"a name that is no string",
       value(fake::Value::Function, "f",
             {{"name", value(fake::Value::Object, "n")}, {"message", string("from message")}}),
       "from message"},
      {"a stack only", value(fake::Value::Object, "s", {{"stack", string("    at g.js:2:2")}}),
       "    at g.js:2:2"},
      {"a string", string("thrown text"), "thrown text"},
      {"null", value(fake::Value::Null, "null"), "null"},
      {"undefined", value(fake::Value::Undefined, "undefined"), ""},
      {"an object without either", value(fake::Value::Object, "bare"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::LogCapture log;
    context->logException(c.exception, nullptr, false);
    EXPECT_THAT(log.lines(),
                ElementsAre(Pair(LogLevel::Error, "[general] Uncaught JS Exception: " + c.text)));
  }

  fake::LogCapture log;
  // The source line is empty, so no Debug entry with a caret precedes the error line. The stack
  // passed here is the one printed, after the position "f.js:1:0"; the error's own stack would
  // have repeated "Error: boom".
  const vesk::krel::MessageSource source("", "f.js", "    at f.js:1:1", 1, 0);
  context->logException(error, &source, false);
  EXPECT_THAT(log.lines(), ElementsAre(Pair(LogLevel::Error,
                                            "[general] Uncaught JS Exception: "
                                            "Error: boom\nf.js:1:0\n"
                                            "    at f.js:1:1\n\n")));
}

// An environment that is shutting down answers every call with a pending
// exception that is not there (none, undefined or an empty handle): that is
// reported once per Context, listeners included. Failures with an exception
// to show are reported each time.
TEST_F(ExceptionLogTest, FailuresWithNothingToShowAreReportedOncePerContext) {
  fake::LogCapture log;
  int heard = 0;
  context->onUncaughtExceptionEvent().addListener([&](UncaughtExceptionEvent&) { ++heard; });
  // Arms one failing call, then chooses which exception is pending, and hands the failed status to
  // checkNAPIStatus as a caller would.
  auto failWithPending = [&](const std::shared_ptr<Context>& target, napi_value pending) {
    E().failNext("napi_create_string_utf8", napi_pending_exception, napi_pending_exception, false);
    E().pending = pending;
    vesk::krel::checkNAPIStatus(*target, napi_create_string_utf8(target->env, "x", 1, nullptr));
  };
  // Nine failures of three kinds share a single report: whichever kind comes first uses it up for
  // the others too.
  for (int round = 0; round < 3; ++round) {
    failWithPending(context, nullptr);
    failWithPending(context, E().newValue(fake::Value::Undefined, "undefined"));
    failWithPending(context, E().newValue(fake::Value::Empty, "empty"));
  }
  EXPECT_EQ(heard, 1);
  EXPECT_THAT(log.lines(), ElementsAre(Pair(LogLevel::Error, "[general] Uncaught JS Exception: ")));

  napi_value shown = E().newValue(fake::Value::String, "shown");
  // The used-up report does not silence real exceptions, and the same value twice is not merged:
  // heard goes from 1 to 3 and the log from 1 to 3 lines.
  failWithPending(context, shown);
  failWithPending(context, shown);
  EXPECT_EQ(heard, 3);
  EXPECT_EQ(log.lines().size(), 3u);

  // The limit is kept per Context, so a second one reports its own first empty failure and
  // swallows the next, taking the log from 3 lines to 4.
  auto other = Context::create(false, "other");
  failWithPending(other, nullptr);
  failWithPending(other, nullptr);
  EXPECT_EQ(log.lines().size(), 4u);
  other->destroy();
}

}  // namespace
