// The failure pattern after engine calls, uncaught-exception listeners and
// the log lines of an exception nobody claimed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "binding/Context.h"
#include "binding/ExceptionLog.h"
#include "binding/NapiStatus.h"
#include "support/diagnostics/ZavAssert.h"
#include "tests/binding/fake_engine.h"

namespace {

using fake::E;
using testing::ElementsAre;
using testing::Pair;
using vesk::krel::Context;
using vesk::krel::UncaughtExceptionEvent;
using vesk::utils::LogLevel;

using ExceptionLogTest = fake::CreatedContextTest;

// These tests push failures and exceptions through a Context and check two records against each
// other: the calls the fake engine saw and the lines a LogCapture kept. The fixture makes the
// Context and forgets the calls of its making, so the counts cover the test body alone. A
// LogCapture has to exist before the action it watches, because it receives lines only while it is
// installed. The later tests call writeUncaughtExceptionLog directly and need no Context.
TEST_F(ExceptionLogTest, AFailureWithAPendingExceptionIsLoggedAndTheCallerGoesOn) {
  struct Case {
    napi_status status;
    napi_status recorded;
    bool infoFails;
    bool logged;
  };
  // An exception counts as pending if either the returned status or the recorded error says so. In
  // the second row the status is generic and the recorded code decides; in the third the query
  // fails and the status alone is enough. In the fourth the recorded code cannot be read, so
  // nothing is logged.
  const Case cases[] = {
      {napi_pending_exception, napi_pending_exception, false, true},
      {napi_generic_failure, napi_pending_exception, false, true},
      {napi_pending_exception, napi_generic_failure, true, true},
      {napi_generic_failure, napi_pending_exception, true, false},
      {napi_generic_failure, napi_generic_failure, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << "/" << c.recorded << "/" << c.infoFails);
    E().clearCalls();
    fake::LogCapture log;
    // This fails the key creation once and leaves an exception pending in the engine. The lookup
    // that follows has no injected failure; it fails by itself on the null object and key.
    E().failNext("napi_create_string_utf8", c.status, c.recorded);
    E().lastErrorInfoFails = c.infoFails;
    // getProperty goes on to the lookup after the failed key.
    napi_value result = context->getProperty(nullptr, "x");
    E().lastErrorInfoFails = false;
    EXPECT_EQ(result, nullptr);
    // Both the key and the lookup with the missing key fail.
    EXPECT_EQ(E().count("napi_get_property"), 1u);
    // Each of the two failures asks for the error details, even when the status already says
    // pending. The second one records napi_invalid_arg, so the exception is fetched at most once.
    EXPECT_EQ(E().count("napi_get_last_error_info"), 2u);
    EXPECT_EQ(E().count("napi_get_and_clear_last_exception"), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_THAT(log.lines(),
                  ElementsAre(Pair(LogLevel::Error, "[general] Uncaught JS Exception: ")));
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

TEST_F(ExceptionLogTest, SuccessAsksNothingMore) {
  // The whole call list is checked below, so even a query for error details after napi_ok would
  // fail the test.
  EXPECT_TRUE(vesk::krel::checkNAPIStatus(*context, napi_ok));
  EXPECT_TRUE(E().calls.empty());
}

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
    // Claiming does not end the dispatch: the next listener still runs and reads the flag from the
    // same event object.
    event.handled = true;
  });
  context->onUncaughtExceptionEvent().addListener([&](UncaughtExceptionEvent& event) {
    seen.push_back(event.handled ? "second saw handled" : "second");
  });
  // The listeners run before logException returns, which is why they may capture locals by
  // reference and be checked right away.
  context->logException(exception, nullptr, false);
  EXPECT_THAT(seen, ElementsAre("first", "second saw handled"));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ExceptionLogTest, AListenerThatDoesNotClaimLeavesTheLogLine) {
  fake::LogCapture log;
  int calls = 0;
  context->onUncaughtExceptionEvent().addListener([&](UncaughtExceptionEvent&) { ++calls; });
  context->logException(E().newValue(fake::Value::Object, "boom"), nullptr, false);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(ExceptionLogTest, AListenerMayLogAnotherExceptionFromInsideTheDispatch) {
  fake::LogCapture log;
  int depth = 0;
  context->onUncaughtExceptionEvent().addListener([&](UncaughtExceptionEvent& event) {
    // The guard ends the recursion: the outer call brings depth to 1 and logs again, the inner one
    // brings it to 2 and stops. Neither is claimed, so two lines result.
    if (++depth == 1) {
      event.context()->logException(nullptr, nullptr, false);
    }
  });
  context->logException(nullptr, nullptr, false);
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(ExceptionLogTest, AContextNoSharedPointerOwnsCannotLog) {
  Context unowned;
  bool called = false;
  unowned.onUncaughtExceptionEvent().addListener([&](UncaughtExceptionEvent&) { called = true; });
  fake::LogCapture log;
  // The throw comes before the dispatch and the log, so a failed call leaves no trace in either.
  EXPECT_THROW(unowned.logException(nullptr, nullptr, false), std::bad_weak_ptr);
  EXPECT_FALSE(called);
  EXPECT_TRUE(log.lines().empty());
}

TEST(UncaughtExceptionLogTest, ASourceLineGetsACaretUnderItsColumnBeforeTheErrorLine) {
  fake::LogCapture log;
  const std::string text = "file.js:1";
  // The column counts from zero: in "let x = ;" the semicolon has index 8.
  vesk::krel::writeUncaughtExceptionLog(&text, "let x = ;", 8);
  EXPECT_THAT(log.lines(),
              ElementsAre(Pair(LogLevel::Debug, "[general] \n let x = ;\n         ^\n"),
                          Pair(LogLevel::Error, "[general] Uncaught JS Exception: \nfile.js:1\n")));
  // The caret stands under the ninth character of the line as logged.
  const std::string debug = log.lines()[0].second;
  const size_t lineStart = debug.find("let");
  const size_t caretLineStart = debug.find('\n', lineStart) + 1;
  // The logged line starts with one space, so the right side is 1 + 8 = 9, and the caret must
  // follow nine spaces.
  EXPECT_EQ(debug.find('^') - caretLineStart, lineStart - debug.rfind('\n', lineStart) - 1 + 8);
}

TEST(UncaughtExceptionLogTest, AnEmptySourceLineGivesOnlyTheErrorLine) {
  fake::LogCapture log;
  const std::string text = "file.js:3";
  vesk::krel::writeUncaughtExceptionLog(&text, "", 4);
  EXPECT_THAT(log.lines(),
              ElementsAre(Pair(LogLevel::Error, "[general] Uncaught JS Exception: \nfile.js:3\n")));
}

TEST(UncaughtExceptionLogTest, AColumnTooLargeToWriteIsReportedInsteadOfLogged) {
  fake::LogCapture log;
  auto mock = std::make_shared<vesk::utils::ZavMessageMock>();
  vesk::utils::ZavMessageScope scope(mock);
  const std::string text = "file.js:1";
  vesk::krel::writeUncaughtExceptionLog(&text, "x", INT64_MAX - 1);
  EXPECT_THAT(mock->messages(), ElementsAre("Error while writing to stringstream"));
  // Other lines are tolerated here; just the error line must be missing.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.second.find("Uncaught JS Exception:"), std::string::npos);
  }
}

}  // namespace
