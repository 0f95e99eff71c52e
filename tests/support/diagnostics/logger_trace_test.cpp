/*
 * Checks that a line logged while tracing runs reaches the backend and also becomes one instant
 * event in the trace, while a line of a disabled category does neither. A counting backend and a
 * collecting delegate watch the two paths of the same calls.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "support/diagnostics/Logger.h"
#include "support/diagnostics/LoggerBackend.h"
#include "support/diagnostics/Tracing.h"
#include "support/diagnostics/TracingDelegate.h"
#include "tests/common/trace_test_support.h"

namespace {

using vesk::utils::Logger;
using vesk::utils::LoggerBackend;
using vesk::utils::LogLevel;
using vesk::utils::Tracing;

class CountingBackend : public LoggerBackend {
 public:
  void logMessage(LogLevel, const std::string&) override { ++lines; }
  int lines = 0;
};

TEST(LoggerTraceTest, GeneralLinesBecomeInstantEventsAndDisabledOnesDoNot) {
  auto backend = std::make_shared<CountingBackend>();
  Logger::setLoggerBackend(backend);
  auto delegate = std::make_shared<vesk::utils::testing::CollectingTraceDelegate>();
  // Must come before the start, which refuses to run without a delegate.
  ASSERT_TRUE(Tracing::addDelegate(delegate));

  Tracing::start();
  ASSERT_TRUE(Tracing::enabled);
  Logger::logWithLevel(LogLevel::Warn, "traced \"quoted\"", std::string("line"));
  vesk::threading::log::task_queue::logWithLevel(LogLevel::Info, "Fence::wait", backend.get());
  // Stopping delivers the events still in the buckets, so the delegate may be removed only
  // afterwards.
  Tracing::stop();
  Tracing::removeDelegate(delegate);
  Logger::setLoggerBackend(nullptr);

  EXPECT_EQ(backend->lines, 1);
  const std::string text = delegate->text();
  // Ends before the time stamp, which differs from run to run.
  const std::string event = R"("name":"Warn","cat":"Logger","ph":"I",)";
  const size_t at = text.find(event);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find(event, at + 1), std::string::npos) << "more than one event:\n" << text;
  const std::string args = R"("args":{"message":"[general] traced \"quoted\" line"}})";
  EXPECT_NE(text.find(args, at), std::string::npos) << text;
  EXPECT_EQ(text.find("Fence::wait"), std::string::npos) << text;
}

}  // namespace
