/*
 * Checks the path of an error report: the process-wide reporter hands it to the registered
 * delegates or, with none registered, to a default that writes one error line to the log. Most
 * tests compare what a mock received with what the fixture's recorder_ took from the log, so a
 * report that went the wrong way shows on both sides. Registrations belong to the reporter, not to
 * the test, so each test undoes its own by removeDelegate or by the end of a ZavMessageScope. The
 * remaining tests cover a report made during process exit, the once-per-key warning check, the
 * build flag and the base of ZavHostData.
 */
#include "support/diagnostics/ZavAssert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/diagnostics/BuildConfig.h"
#include "support/diagnostics/Logger.h"
#include "support/diagnostics/LoggerBackend.h"
#include "support/diagnostics/WarningMessage.h"
#include "support/diagnostics/ZavHostData.h"
#include "tests/common/log_test_support.h"

namespace {

using vesk::utils::Logger;
using vesk::utils::LogLevel;
using vesk::utils::WarningMessage;
using vesk::utils::ZavAssert;
using vesk::utils::ZavAssertDelegate;
using vesk::utils::ZavAssertDelegateImpl;
using vesk::utils::ZavMessageMock;
using vesk::utils::ZavMessageScope;
using vesk::utils::testing::LogEntry;

class ZavAssertTest : public vesk::utils::testing::RecordingLogTest {
 protected:
  ZavAssert& reporter() { return *ZavAssert::instance(); }
};

TEST_F(ZavAssertTest, WithoutDelegatesTheDefaultDelegateLogsOneErrorLine) {
  reporter().showErrorMessage("Error while executing Task Queue Item.");
  // The whole entry is compared, level included. The default adds the "ZAV Runtime error: "
  // prefix; delegates get the bare text, as the mock tests below show.
  const std::vector<LogEntry> expected = {
      {LogLevel::Error, "[general] ZAV Runtime error: Error while executing Task Queue Item."}};
  EXPECT_EQ(recorder_->entries(), expected);
}

TEST_F(ZavAssertTest, DefaultAssertMessageLogsOnlyNonEmptyMessages) {
  reporter().assertMessage("");
  // Checked before the second call because recorded lines add up: an empty line logged here would
  // otherwise only show as a longer list later.
  EXPECT_TRUE(recorder_->lines().empty());
  reporter().assertMessage("broken invariant");
  EXPECT_EQ(recorder_->lines(),
            std::vector<std::string>{"[general] ZAV Runtime error: broken invariant"});
}

TEST_F(ZavAssertTest, RegisteredMockReceivesReportsInsteadOfTheLog) {
  auto mock = std::make_shared<ZavMessageMock>();
  reporter().addDelegate(mock);
  reporter().showErrorMessage("first");
  reporter().assertMessage("asserted");  // reaches the mock, which records no assertions
  reporter().showErrorMessage("second");
  reporter().removeDelegate(mock);

  // The parentheses around the vector keep the comma inside its braces from splitting the macro's
  // arguments.
  EXPECT_EQ(mock->messages(), (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(recorder_->lines().empty());

  // With the last delegate gone the default takes over again, so the mock stays at two messages
  // and the log gets its first line.
  reporter().showErrorMessage("after removal");
  EXPECT_EQ(mock->messages().size(), 2u);
  EXPECT_EQ(recorder_->lines(),
            std::vector<std::string>{"[general] ZAV Runtime error: after removal"});
}

TEST_F(ZavAssertTest, ScopeRegistersForItsLifetime) {
  auto mock = std::make_shared<ZavMessageMock>();
  {
    // The scope registers the mock here and removes it at the closing brace, which is why
    // "outside" goes to the log.
    ZavMessageScope scope(mock);
    reporter().showErrorMessage("inside");
  }
  reporter().showErrorMessage("outside");
  EXPECT_EQ(mock->messages(), std::vector<std::string>{"inside"});
  EXPECT_EQ(recorder_->lines(), std::vector<std::string>{"[general] ZAV Runtime error: outside"});
}

// Adding the same delegate twice must neither deliver a report twice nor need two removals. Were a
// second entry kept, "once" would arrive twice, and after one removal "logged" would still reach
// the mock instead of the log.
TEST_F(ZavAssertTest, DuplicateRegistrationKeepsOneEntry) {
  auto mock = std::make_shared<ZavMessageMock>();
  reporter().addDelegate(mock);
  reporter().addDelegate(mock);
  reporter().showErrorMessage("once");
  EXPECT_EQ(mock->messages(), std::vector<std::string>{"once"});

  reporter().removeDelegate(mock);
  reporter().showErrorMessage("logged");
  EXPECT_EQ(mock->messages().size(), 1u);
  EXPECT_EQ(recorder_->lines().size(), 1u);
}

TEST_F(ZavAssertTest, EveryRegisteredDelegateIsCalled) {
  auto a = std::make_shared<ZavMessageMock>();
  auto b = std::make_shared<ZavMessageMock>();
  ZavMessageScope scopeA(a);
  ZavMessageScope scopeB(b);
  reporter().showErrorMessage("both");
  EXPECT_EQ(a->messages(), std::vector<std::string>{"both"});
  EXPECT_EQ(b->messages(), std::vector<std::string>{"both"});
  // One registered delegate is enough to keep the default silent; it does not log beside them.
  EXPECT_TRUE(recorder_->lines().empty());
}

TEST_F(ZavAssertTest, ShowErrorJoinsValuesWithSingleSpaces) {
  auto mock = std::make_shared<ZavMessageMock>();
  ZavMessageScope scope(mock);
  reporter().showError("Uncaught", std::string("std::runtime_error"),
                       "while executing ZAV TaskQueue item:", "disk full");
  // The two spaces inside "bad  value" must survive: a space is put between values, and the text
  // of a value is left as it is. A single value, as in the next call, gets no space at either end.
  reporter().showError("C++ exception while executing KREL binding:", std::string("bad  value"));
  reporter().showError("alone");
  EXPECT_EQ(mock->messages(),
            (std::vector<std::string>{
                "Uncaught std::runtime_error while executing ZAV TaskQueue item: disk full",
                "C++ exception while executing KREL binding: bad  value", "alone"}));
}

// Routes assertions through the virtual showErrorMessage, so an override sees them.
class CollectingDelegate : public ZavAssertDelegateImpl {
 public:
  void showErrorMessage(const std::string& message) override { seen.push_back(message); }
  std::vector<std::string> seen;
};

// The inherited assertMessage drops the empty text before it calls showErrorMessage, so only
// "checked" is collected. The override does not call its base, hence the empty log.
TEST_F(ZavAssertTest, DefaultAssertGoesThroughTheOverriddenShowErrorMessage) {
  auto delegate = std::make_shared<CollectingDelegate>();
  ZavMessageScope scope(delegate);
  reporter().assertMessage("");
  reporter().assertMessage("checked");
  EXPECT_EQ(delegate->seen, std::vector<std::string>{"checked"});
  EXPECT_TRUE(recorder_->lines().empty());
}

// Only showErrorMessage throws, so the exception in the test below can come from nowhere but a
// report.
class ThrowingDelegate : public ZavAssertDelegate {
 public:
  void assertMessage(const std::string&) override {}
  void showErrorMessage(const std::string&) override { throw std::runtime_error("delegate"); }
};

TEST_F(ZavAssertTest, DelegateExceptionPropagatesAndReleasesTheRegistry) {
  auto throwing = std::make_shared<ThrowingDelegate>();
  // Registered by hand, not through a scope, because the removal after the throw is itself one of
  // the calls under test.
  reporter().addDelegate(throwing);
  EXPECT_THROW(reporter().showErrorMessage("x"), std::runtime_error);
  // These take the registry's lock again; they would hang had the throw left it held.
  reporter().removeDelegate(throwing);
  reporter().showErrorMessage("recovered");
  EXPECT_EQ(recorder_->lines(), std::vector<std::string>{"[general] ZAV Runtime error: recovered"});
}

// Reports from four threads while a fifth keeps adding and removing another mock, so the delegate
// list changes during delivery. What the other mock receives depends on timing and is not checked;
// the steady one must get 4 * 200 = 800 reports.
TEST_F(ZavAssertTest, ConcurrentReportersAndRegistrations) {
  constexpr int kThreads = 4;
  constexpr int kReports = 200;
  auto mock = std::make_shared<ZavMessageMock>();
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    auto other = std::make_shared<ZavMessageMock>();
    while (!stop.load()) {
      ZavMessageScope scope(other);
    }
  });
  {
    ZavMessageScope scope(mock);
    std::vector<std::thread> reporters;
    for (int t = 0; t < kThreads; ++t) {
      reporters.emplace_back([&] {
        for (int i = 0; i < kReports; ++i) {
          ZavAssert::instance()->showErrorMessage("report");
        }
      });
    }
    // Joined inside the block, before the scope removes the mock. Reports still running after that
    // could miss it and reach the log, breaking both expectations below.
    for (auto& thread : reporters) {
      thread.join();
    }
  }
  // Set only after the reporters are done, so that registrations keep changing for as long as
  // reports are sent.
  stop.store(true);
  churn.join();
  // The mock stayed registered throughout, so it saw every report and the log none.
  EXPECT_EQ(mock->messages().size(), static_cast<size_t>(kThreads * kReports));
  EXPECT_TRUE(recorder_->lines().empty());
}

// Reports from its destructor, which runs at exit after the reporter and its registry are gone
// because it was made before them.
struct ReportsAtExit {
  ~ReportsAtExit() { ZavAssert::instance()->showErrorMessage("late report"); }
};

void reportAndExit() {
  // Must stay ahead of the first instance() call: statics are destroyed in reverse order of
  // construction, so this one outlives whatever that call creates.
  static ReportsAtExit early;
  ZavAssert::instance()->showErrorMessage("early report");
  // Runs the destructors of statics, and with them the late report. Returning instead would fail
  // the death test, which expects the statement to end the process.
  std::exit(0);
}

TEST(ZavAssertExitDeathTest, ReportAfterTheReporterIsReleasedIsDropped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, with no reporter yet
  // The pattern is searched for in the child's stderr, so the early report must have been written
  // there; exit code 0 shows that the late one did not bring the process down.
  EXPECT_EXIT(reportAndExit(), testing::ExitedWithCode(0), "early report");
}

// Keys are seen once per process; a fresh prefix per run keeps the tests repeatable.
std::string freshKeyPrefix() {
  // fetch_add returns the value before the addition, so the prefixes run "zav_assert_test.0.",
  // "zav_assert_test.1." and so on, also when the tests are repeated within one process.
  static std::atomic<int> runs{0};
  return "zav_assert_test." + std::to_string(runs.fetch_add(1)) + ".";
}

TEST(WarningMessageTest, TrueOnlyTheFirstTimeAKeyIsSeen) {
  const std::string prefix = freshKeyPrefix();
  EXPECT_TRUE(WarningMessage::check(prefix + "key"));
  EXPECT_FALSE(WarningMessage::check(prefix + "key"));
  EXPECT_TRUE(WarningMessage::check(prefix + "other"));
  EXPECT_FALSE(WarningMessage::check(prefix + "other"));
  // Asked again after a different key, to show that the first is still remembered and not just the
  // latest one.
  EXPECT_FALSE(WarningMessage::check(prefix + "key"));
}

TEST(WarningMessageTest, ConcurrentCallersGetOneTrue) {
  constexpr int kThreads = 8;
  constexpr int kKeys = 100;
  const std::string prefix = freshKeyPrefix();
  std::atomic<int> trues{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kKeys; ++i) {
        // All eight threads ask for the same 100 keys, 800 checks in all. If looking up and
        // storing a key were separate steps, two threads could both get true and push the total
        // above 100.
        if (WarningMessage::check(prefix + std::to_string(i))) {
          trues.fetch_add(1);
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(trues.load(), kKeys);
}

// Expects true without a condition, so it passes only in a build whose configuration counts as
// debug.
TEST(BuildConfigTest, ReportsTheDebugConfiguration) {
  EXPECT_TRUE(vesk_is_compiled_with_debug_config());
}

// Hosts derive from it and hand out shared references to themselves.
static_assert(std::has_virtual_destructor_v<vesk::utils::ZavHostData>);
static_assert(std::is_base_of_v<std::enable_shared_from_this<vesk::utils::ZavHostData>,
                                vesk::utils::ZavHostData>);

}  // namespace
