/*
 * Checks the system log's output by capturing stderr and taking each line apart. prefixLength is
 * the shared parser: it validates the prefix and returns where the body begins, so the tests can
 * compare bodies without knowing the time or thread id. The same checks cover plain writes, writes
 * from several threads at once and NSLog's format expansion.
 */
#include "platform/SystemLog.h"

#include "platform/ObjectRuntime.h"
#include "platform/PlatformString.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using ostra::platform::systemLogPrefix;
using ostra::platform::systemLogWrite;

// Length of the system-log prefix "YYYY-MM-DD HH:MM:SS.mmm <name>[<pid>:<tid>] " at the start
// of the text, or npos when it is not there.
size_t prefixLength(const std::string& text) {
  // Here 'd' stands for one digit and every other character for itself. Only the shape is checked,
  // so a month of 99 would pass.
  const std::string shape = "dddd-dd-dd dd:dd:dd.ddd ";
  if (text.size() < shape.size()) {
    return std::string::npos;
  }
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                                    : text[i] == shape[i];
    if (!ok) {
      return std::string::npos;
    }
  }
  const std::string owner =
      std::string(program_invocation_short_name) + "[" + std::to_string(::getpid()) + ":";
  if (text.compare(shape.size(), owner.size(), owner) != 0) {
    return std::string::npos;
  }
  size_t pos = shape.size() + owner.size();
  const size_t digits = pos;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) != 0) {
    ++pos;
  }
  // At least one thread id digit is required. When the text ends right after the digits, pos
  // equals its size, which compare accepts and reports as a mismatch.
  if (pos == digits || text.compare(pos, 2, "] ") != 0) {
    return std::string::npos;
  }
  // For owner "t[12:" and thread 34 the digits start at 24 + 5 = 29 and end at 31, so the body
  // begins at 33.
  return pos + 2;
}

// A final line end yields no extra empty entry, so the result's size can be compared directly with
// the number of messages written.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST(SystemLogTest, PrefixCarriesTimeProcessAndThread) {
  const std::string prefix = systemLogPrefix();
  EXPECT_EQ(prefixLength(prefix), prefix.size()) << prefix;
  // Appended, not "..." + std::string: GCC 12 warns falsely (-Wrestrict) on that at -O2.
  std::string threadPart = ":";
  // The kernel's thread id, not std::thread's. The colon and bracket around it keep 12 from
  // matching inside 3123.
  threadPart += std::to_string(::syscall(SYS_gettid));
  threadPart += "] ";
  EXPECT_NE(prefix.find(threadPart), std::string::npos) << prefix;
}

TEST(SystemLogTest, WritesOneLinePerMessage) {
  struct Case {
    const char* message;
    const char* expectedBody;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"ends with a line end\n", "ends with a line end"},
      {"", ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    systemLogWrite(c.message);
    const std::string out = testing::internal::GetCapturedStderr();
    const size_t body = prefixLength(out);
    ASSERT_NE(body, std::string::npos) << out;
    ASSERT_FALSE(out.empty());
    // The first line end must also be the last character. Empty output would pass as well, since
    // size() - 1 wraps to npos, so it has to be ruled out beforehand.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "not exactly one line: " << out;
    EXPECT_EQ(out.substr(body, out.size() - 1 - body), c.expectedBody);
  }
}

TEST(SystemLogTest, ConcurrentLinesNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 200;
  // Long enough that a line written in pieces would show up torn.
  const std::string padding(400, 'x');

  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        systemLogWrite("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                       padding);
      }
    });
  }
  for (auto& thread : threads) {
    // Joining before the capture is read ensures that every line has been written, and that
    // padding outlives the threads that refer to it.
    thread.join();
  }
  const std::vector<std::string> lines = splitLines(testing::internal::GetCapturedStderr());

  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesPerThread));
  // With exactly 1600 lines and no pair seen twice, each thread and line number must have occurred
  // once, so no separate check for missing lines is needed.
  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLinesPerThread, false));
  for (const std::string& line : lines) {
    const size_t body = prefixLength(line);
    ASSERT_NE(body, std::string::npos) << line;
    int t = -1;
    int i = -1;
    int consumed = 0;
    // %n stores the characters read so far but does not count towards the result, hence 2. The
    // blank before it skips the separator, so consumed leads to the first padding character.
    ASSERT_EQ(std::sscanf(line.c_str() + body, "thread %d line %d %n", &t, &i, &consumed), 2)
        << line;
    EXPECT_EQ(line.substr(body + consumed), padding) << line;
    // These bounds have to hold before t and i index into seen.
    ASSERT_GE(t, 0);
    ASSERT_GE(i, 0);
    ASSERT_LT(t, kThreads);
    ASSERT_LT(i, kLinesPerThread);
    EXPECT_FALSE(seen[t][i]) << "duplicate: " << line;
    seen[t][i] = true;
  }
}

// A platform object that is not a string.
class PlainObject : public ostra::platform::objc_object {
 public:
  ~PlainObject() override = default;
};

TEST(NSLogTest, ExpandsConversionsIntoOneLine) {
  using ostra::platform::NSLog;
  using ostra::platform::NSString;
  ostra::platform::AutoreleasePool pool;
  NSString* text = NSString::stringWithUTF8String("[general] h\xC3\xA9llo 0x0");
  PlainObject* plain = new PlainObject;  // released below, as its maker owns it
  char plainText[32];
  // An object that is not a string is expected as its address in angle brackets, so the text has
  // to be built at run time.
  std::snprintf(plainText, sizeof plainText, "<%p>", static_cast<void*>(plain));

  struct Case {
    // Variadic arguments cannot be kept in a table, so each case wraps its whole call.
    std::function<void()> call;
    std::string expectedBody;
  };
  // In "%*d" the 4 is the width and 7 the value; in "%.*s" the 2 cuts "abcdef" to "ab". The value
  // -9000000000 does not fit 32 bits, so it shows that the ll modifier is honoured.
  const Case cases[] = {
      {[&] { NSLog("[%s] %@", "Error", text); }, "[Error] [general] h\xC3\xA9llo 0x0"},
      {[&] { NSLog("[%s] %@", "", text); }, "[] [general] h\xC3\xA9llo 0x0"},
      {[] { NSLog("Error during task execution: %@", nullptr); },
       "Error during task execution: (null)"},
      {[&] { NSLog("%@", plain); }, plainText},
      {[] {
         NSLog("%d|%5d|%-3s|%%|%lld|%zu|%x|%c", -7, 42, "a", -9000000000LL, size_t{12}, 255, 'z');
       },
       "-7|   42|a  |%|-9000000000|12|ff|z"},
      {[] { NSLog("%*d|%.*s|%.2f", 4, 7, 2, "abcdef", 1.5); }, "   7|ab|1.50"},
      {[] { NSLog("%s and %s", "first", nullptr); }, "first and (null)"},
      // Neither writes through nor reads an argument for conversions it does not know.
      {[] { NSLog("100%% %n %q done %"); }, "100% %n %q done %"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    c.call();
    const std::string out = testing::internal::GetCapturedStderr();
    const size_t body = prefixLength(out);
    ASSERT_NE(body, std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    EXPECT_EQ(out.substr(body, out.size() - 1 - body), c.expectedBody);
  }
  // Released only after the loop, because one case prints the object through a captured reference.
  ostra::platform::objc_release(plain);
}

}  // namespace
