// Stat records: the copied fields, times in milliseconds and the two type tests.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <uv.h>

#include <cstdint>

#include "modules/filesystem/UVStats.h"

namespace vesk::ostra {
namespace {

// The other fields are zeroed, so only the mode can influence a type test.
uv_stat_t statWithMode(uint64_t mode) {
  uv_stat_t stat{};
  stat.st_mode = mode;
  return stat;
}

struct TypeCase {
  const char* kind;
  uint64_t type;
  bool directory;
  bool file;
};

// The whole file-type field decides, so no type answers true to both tests.
TEST(UVStats, TypeTestsCompareTheWholeFileTypeField) {
  // File types are not single bits: S_IFSOCK is 0140000, which contains both S_IFREG (0100000) and
  // S_IFDIR (0040000). Testing one bit would take a socket for a file and a directory, and a block
  // device (0060000) for a directory.
  const TypeCase cases[] = {
      {"regular file", S_IFREG, false, true},      {"directory", S_IFDIR, true, false},
      {"socket", S_IFSOCK, false, false},          {"block device", S_IFBLK, false, false},
      {"character device", S_IFCHR, false, false}, {"FIFO", S_IFIFO, false, false},
      {"symbolic link", S_IFLNK, false, false},    {"no type", 0, false, false},
  };
  for (const TypeCase& c : cases) {
    // 07777 sets all the permission bits along with setuid, setgid and sticky, none of which may
    // affect the type.
    for (uint64_t permissions : {0u, 0644u, 07777u}) {
      const uv_stat_t stat = statWithMode(c.type | permissions);
      UVStats stats(&stat);
      EXPECT_EQ(stats.isDirectory(), c.directory) << c.kind << " " << permissions;
      EXPECT_EQ(stats.isFile(), c.file) << c.kind << " " << permissions;
    }
  }
}

TEST(UVStats, TimesAreMillisecondsTruncatedTowardZero) {
  struct Case {
    int64_t seconds;
    int64_t nanoseconds;
    int64_t milliseconds;
  };
  // Nanoseconds count forward from the second even before the epoch, so -1 s and 500000000 ns is
  // -1000 + 500 = -500 ms.
  const Case cases[] = {
      {1, 500000000, 1500},
      {1, 999999, 1000},
      {-1, 500000000, -500},
      {0, 0, 0},
      {0, 1999999, 1},
      {-2, 0, -2000},
      {1798394442, 374123456, 1798394442374},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UVStats::toMilliseconds({c.seconds, c.nanoseconds}), c.milliseconds)
        << c.seconds << " s " << c.nanoseconds << " ns";
  }
}

// The fields get different values, so a getter that returns its neighbour's field fails.
TEST(UVStats, CopiesEveryField) {
  uv_stat_t stat{};
  stat.st_dev = 1;
  stat.st_mode = S_IFREG | 0600;
  stat.st_nlink = 3;
  stat.st_uid = 4;
  stat.st_gid = 5;
  stat.st_rdev = 6;
  // Needs more than 53 bits, so a detour through a double would lose the added 7.
  stat.st_ino = (uint64_t{1} << 60) + 7;
  stat.st_size = 8;
  stat.st_blksize = 9;
  stat.st_blocks = 10;
  stat.st_flags = 11;
  stat.st_gen = 12;
  stat.st_atim = {13, 0};
  stat.st_mtim = {14, 0};
  stat.st_ctim = {15, 0};
  stat.st_birthtim = {16, 0};
  UVStats stats(&stat);
  stat = {};  // a copy, not a view
  EXPECT_EQ(stats.getDev(), 1u);
  EXPECT_EQ(stats.getMode(), static_cast<uint64_t>(S_IFREG | 0600));
  EXPECT_EQ(stats.getNlink(), 3u);
  EXPECT_EQ(stats.getUid(), 4u);
  EXPECT_EQ(stats.getGid(), 5u);
  EXPECT_EQ(stats.getRdev(), 6u);
  EXPECT_EQ(stats.getIno(), (uint64_t{1} << 60) + 7);
  EXPECT_EQ(stats.getSize(), 8u);
  EXPECT_EQ(stats.getBlksize(), 9u);
  EXPECT_EQ(stats.getBlocks(), 10u);
  EXPECT_EQ(stats.getFlags(), 11u);
  EXPECT_EQ(stats.getGen(), 12u);
  // Times come back in milliseconds, so 13 s reads as 13000.
  EXPECT_EQ(stats.getAtim(), 13000);
  EXPECT_EQ(stats.getMtim(), 14000);
  EXPECT_EQ(stats.getCtim(), 15000);
  EXPECT_EQ(stats.getBirthtim(), 16000);
}

}  // namespace
}  // namespace vesk::ostra
