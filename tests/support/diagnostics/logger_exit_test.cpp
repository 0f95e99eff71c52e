#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/diagnostics/Logger.h"
#include "support/diagnostics/LoggerBackend.h"

namespace {

using vesk::utils::Logger;
using vesk::utils::LoggerBackend;
using vesk::utils::LogLevel;

int linesLogged = 0;

class CountingBackend : public LoggerBackend {
 public:
  void logMessage(LogLevel, const std::string&) override { ++linesLogged; }
};

// Logs from its destructor, which runs at exit after the logger's holders are gone because it
// was made before them.
struct LogsAtExit {
  ~LogsAtExit() { Logger::logWithLevel(LogLevel::Error, "late line from a static destructor"); }
};

void runAndExit() {
  static LogsAtExit early;
  // Makes the holders, after `early`; the current one is the backend's only owner, so the
  // backend goes with it.
  Logger::setLoggerBackend(std::make_shared<CountingBackend>());
  Logger::logWithLevel(LogLevel::Info, "first line");
  if (linesLogged != 1) {
    std::_Exit(3);
  }
  std::exit(0);
}

TEST(LoggerExitDeathTest, LineLoggedAfterTheHoldersAreReleasedIsDropped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, with no holder yet
  EXPECT_EXIT(runAndExit(), testing::ExitedWithCode(0), "");
}

}  // namespace
