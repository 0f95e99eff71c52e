/*
 * Checks that setThreadName sets the calling thread's system name as well as its name and order
 * for tracing. Each case runs on a new thread, so no earlier tracing state leaks in and the test's
 * own thread keeps its name.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <sstream>
#include <string>
#include <thread>

#include "support/diagnostics/ThreadName.h"
#include "support/diagnostics/TracingThreadImpl.h"

namespace vesk::utils {
namespace {

std::string systemName() {
  char buffer[64] = {};
  EXPECT_EQ(pthread_getname_np(pthread_self(), buffer, sizeof(buffer)), 0);
  return buffer;
}

// Uses the caller's thread id, so it must run on the thread whose name is checked.
std::string displayName(const std::string& name) {
  std::ostringstream stream;
  stream << std::this_thread::get_id() << ": " << name;
  return stream.str();
}

TEST(SetThreadName, NamesTheThreadForTracingAndTheSystem) {
  struct Case {
    std::string name;
    int order;
    bool systemTakesIt;
  };
  const Case cases[] = {
      {"ostra-worker", 5, true},
      {"exactly15bytes!", 0, true},
      // Over the system's 15 bytes: refused there, kept for tracing.
      {"LibUV Loop Thread", -700, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread([&c] {
      // Read first, because a refused name, such as the 17 bytes of "LibUV Loop Thread", must
      // leave the former one in place.
      const std::string before = systemName();
      setThreadName(c.name, c.order);
      EXPECT_EQ(systemName(), c.systemTakesIt ? c.name : before);
      const TracingThreadImpl* state = TracingThreadImpl::threadInstance();
      ASSERT_NE(state, nullptr);
      EXPECT_EQ(state->threadName(), displayName(c.name));
      EXPECT_EQ(state->tracingOrder(), c.order);
    }).join();
  }
}

TEST(SetThreadName, RenamingReplacesNameAndOrder) {
  std::thread([] {
    setThreadName("first", 1);
    setThreadName("second", 0);
    const TracingThreadImpl* state = TracingThreadImpl::threadInstance();
    EXPECT_EQ(state->threadName(), displayName("second"));
    // An order of 0 is a value like any other and replaces the earlier 1.
    EXPECT_EQ(state->tracingOrder(), 0);
    EXPECT_EQ(systemName(), "second");
  }).join();
}

}  // namespace
}  // namespace vesk::utils
