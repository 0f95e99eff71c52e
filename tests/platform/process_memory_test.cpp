#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "platform/ProcessMemory.h"

namespace ostra::platform {
namespace {

// Where the measuring call could read it: the compiler must really allocate
// and fill the block before that call (clang elides an unobserved one at -O2).
char* volatile gTouchedBlock = nullptr;

TEST(ProcessMemory, ParsesTheFirstTwoStatmFields) {
  struct Case {
    const char* text;
    bool parses;
    uint64_t resident;
    uint64_t total;
  };
  const Case cases[] = {
      {"1000 250 100 10 0 500 0\n", true, 250 * 4096, 1000 * 4096},
      {"  7\t3", true, 3 * 4096, 7 * 4096},
      {"0 0 0 0 0 0 0", true, 0, 0},
      {"", false, 0, 0},
      {"1000", false, 0, 0},
      {"abc 12", false, 0, 0},
      {"-5 3", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto memory = parseStatm(c.text, 4096);
    ASSERT_EQ(memory.has_value(), c.parses);
    if (c.parses) {
      EXPECT_EQ(memory->residentBytes, c.resident);
      EXPECT_EQ(memory->virtualBytes, c.total);
    }
  }
}

TEST(ProcessMemory, ReadsThisProcessAndSeesItGrow) {
  const auto before = queryProcessMemory();
  ASSERT_TRUE(before.has_value());
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  EXPECT_GT(before->residentBytes, 0U);
  EXPECT_GE(before->virtualBytes, before->residentBytes);
  EXPECT_EQ(before->residentBytes % page, 0U);

  // Touch 64 MiB: resident size must rise by most of it.
  constexpr size_t kBytes = size_t{64} << 20;
  std::vector<char> block(kBytes, 1);
  gTouchedBlock = block.data();
  const auto after = queryProcessMemory();
  gTouchedBlock = nullptr;
  ASSERT_TRUE(after.has_value());
  EXPECT_GT(after->residentBytes, before->residentBytes + kBytes / 2);
  EXPECT_EQ(block[kBytes - 1], 1);
}

}  // namespace
}  // namespace ostra::platform
