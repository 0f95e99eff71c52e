// The errorCodes and flags tables: rows, order and this platform's libuv values.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <uv.h>

#include <cerrno>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "modules/filesystem/ConstantTables.h"

namespace vesk::ostra {
namespace {

// These two checks compile only if the table values are constant expressions. They also pin
// positions: row 47, counted from zero, is ENOENT, and the forced clone flag comes last.
static_assert(kErrorCodes[47].value == UV_ENOENT);
static_assert(kFlags.back().value == UV_FS_COPYFILE_FICLONE_FORCE);

// The published order, by libuv name.
const char* const kErrorNames[] = {
    "E2BIG",        "EACCES",          "EADDRINUSE",   "EADDRNOTAVAIL", "EAFNOSUPPORT",
    "EAGAIN",       "EAI_ADDRFAMILY",  "EAI_AGAIN",    "EAI_BADFLAGS",  "EAI_BADHINTS",
    "EAI_CANCELED", "EAI_FAIL",        "EAI_FAMILY",   "EAI_MEMORY",    "EAI_NODATA",
    "EAI_NONAME",   "EAI_OVERFLOW",    "EAI_PROTOCOL", "EAI_SERVICE",   "EAI_SOCKTYPE",
    "EALREADY",     "EBADF",           "EBUSY",        "ECANCELED",     "ECHARSET",
    "ECONNABORTED", "ECONNREFUSED",    "ECONNRESET",   "EDESTADDRREQ",  "EEXIST",
    "EFAULT",       "EFBIG",           "EHOSTUNREACH", "EINTR",         "EINVAL",
    "EIO",          "EISCONN",         "EISDIR",       "ELOOP",         "EMFILE",
    "EMSGSIZE",     "ENAMETOOLONG",    "ENETDOWN",     "ENETUNREACH",   "ENFILE",
    "ENOBUFS",      "ENODEV",          "ENOENT",       "ENOMEM",        "ENONET",
    "ENOPROTOOPT",  "ENOSPC",          "ENOSYS",       "ENOTCONN",      "ENOTDIR",
    "ENOTEMPTY",    "ENOTSOCK",        "ENOTSUP",      "EPERM",         "EPIPE",
    "EPROTO",       "EPROTONOSUPPORT", "EPROTOTYPE",   "ERANGE",        "EROFS",
    "ESHUTDOWN",    "ESPIPE",          "ESRCH",        "ETIMEDOUT",     "ETXTBSY",
    "EXDEV",        "UNKNOWN",         "EOF",          "ENXIO",         "EMLINK",
    "EHOSTDOWN",    "EREMOTEIO",       "ENOTTY",       "EFTYPE",
};

TEST(ErrorCodes, RowsFollowThePublishedOrder) {
  // Asserted before the loop, which uses one index for both arrays.
  ASSERT_EQ(std::size(kErrorNames), kErrorCodes.size());
  for (std::size_t i = 0; i < kErrorCodes.size(); ++i) {
    SCOPED_TRACE(i);
    // uv_err_name turns the value back into a name, so a row that was moved or given another row's
    // code fails at its index.
    EXPECT_STREQ(uv_err_name(kErrorCodes[i].value), kErrorNames[i]);
  }
}

TEST(ErrorCodes, DescriptionsAreLibuvMessages) {
  for (const ErrorCodeEntry& row : kErrorCodes) {
    SCOPED_TRACE(row.value);
    EXPECT_STREQ(row.description, uv_strerror(row.value));
  }
  // The loop compares against the linked libuv, so these literals pin the wording itself at both
  // ends of the table: row 0 is E2BIG and row 78, the last, is EFTYPE.
  EXPECT_STREQ(kErrorCodes[0].description, "argument list too long");
  EXPECT_STREQ(kErrorCodes[78].description, "inappropriate file type or format");
  // Rows 4 and 6, EAFNOSUPPORT and EAI_ADDRFAMILY, share one message, so a description does not
  // identify a row.
  EXPECT_STREQ(kErrorCodes[4].description, kErrorCodes[6].description);
}

TEST(ErrorCodes, ValuesAreDistinctNegativeCodes) {
  std::set<int> values;
  for (const ErrorCodeEntry& row : kErrorCodes) {
    // libuv reports failures as negative numbers, and 0 means success.
    EXPECT_LT(row.value, 0);
    values.insert(row.value);
  }
  // The set drops duplicates, so equal sizes mean that no two rows share a value.
  EXPECT_EQ(values.size(), kErrorCodes.size());
}

// Finds a row through the parallel name list, so it relies on both arrays having the same length
// and order, which RowsFollowThePublishedOrder checks. An unknown name records a failure and
// yields 0, a value no row may have.
int valueOf(const std::string& name) {
  for (std::size_t i = 0; i < kErrorCodes.size(); ++i) {
    if (name == kErrorNames[i]) {
      return kErrorCodes[i].value;
    }
  }
  ADD_FAILURE() << "no row " << name;
  return 0;
}

// System errors are the negated Linux errno; the rest are libuv's own codes.
TEST(ErrorCodes, ValuesAreThisPlatformsCodes) {
// The # operator takes the name before macro expansion while -name expands it, so
// SYSTEM_ERROR(ENOENT) becomes the pair "ENOENT" and -2.
#define SYSTEM_ERROR(name) std::pair<std::string, int>(#name, -name)
  const std::pair<std::string, int> expected[] = {
      SYSTEM_ERROR(E2BIG),
      SYSTEM_ERROR(EACCES),
      SYSTEM_ERROR(EADDRINUSE),
      SYSTEM_ERROR(EADDRNOTAVAIL),
      SYSTEM_ERROR(EAFNOSUPPORT),
      SYSTEM_ERROR(EAGAIN),
      SYSTEM_ERROR(EALREADY),
      SYSTEM_ERROR(EBADF),
      SYSTEM_ERROR(EBUSY),
      SYSTEM_ERROR(ECANCELED),
      SYSTEM_ERROR(ECONNABORTED),
      SYSTEM_ERROR(ECONNREFUSED),
      SYSTEM_ERROR(ECONNRESET),
      SYSTEM_ERROR(EDESTADDRREQ),
      SYSTEM_ERROR(EEXIST),
      SYSTEM_ERROR(EFAULT),
      SYSTEM_ERROR(EFBIG),
      SYSTEM_ERROR(EHOSTUNREACH),
      SYSTEM_ERROR(EINTR),
      SYSTEM_ERROR(EINVAL),
      SYSTEM_ERROR(EIO),
      SYSTEM_ERROR(EISCONN),
      SYSTEM_ERROR(EISDIR),
      SYSTEM_ERROR(ELOOP),
      SYSTEM_ERROR(EMFILE),
      SYSTEM_ERROR(EMSGSIZE),
      SYSTEM_ERROR(ENAMETOOLONG),
      SYSTEM_ERROR(ENETDOWN),
      SYSTEM_ERROR(ENETUNREACH),
      SYSTEM_ERROR(ENFILE),
      SYSTEM_ERROR(ENOBUFS),
      SYSTEM_ERROR(ENODEV),
      SYSTEM_ERROR(ENOENT),
      SYSTEM_ERROR(ENOMEM),
      SYSTEM_ERROR(ENONET),
      SYSTEM_ERROR(ENOPROTOOPT),
      SYSTEM_ERROR(ENOSPC),
      SYSTEM_ERROR(ENOSYS),
      SYSTEM_ERROR(ENOTCONN),
      SYSTEM_ERROR(ENOTDIR),
      SYSTEM_ERROR(ENOTEMPTY),
      SYSTEM_ERROR(ENOTSOCK),
      SYSTEM_ERROR(ENOTSUP),
      SYSTEM_ERROR(EPERM),
      SYSTEM_ERROR(EPIPE),
      SYSTEM_ERROR(EPROTO),
      SYSTEM_ERROR(EPROTONOSUPPORT),
      SYSTEM_ERROR(EPROTOTYPE),
      SYSTEM_ERROR(ERANGE),
      SYSTEM_ERROR(EROFS),
      SYSTEM_ERROR(ESHUTDOWN),
      SYSTEM_ERROR(ESPIPE),
      SYSTEM_ERROR(ESRCH),
      SYSTEM_ERROR(ETIMEDOUT),
      SYSTEM_ERROR(ETXTBSY),
      SYSTEM_ERROR(EXDEV),
      SYSTEM_ERROR(ENXIO),
      SYSTEM_ERROR(EMLINK),
      SYSTEM_ERROR(EHOSTDOWN),
      SYSTEM_ERROR(EREMOTEIO),
      SYSTEM_ERROR(ENOTTY),
      // Linux has no EFTYPE or ECHARSET; the resolver codes are libuv's own on all Unixes.
      {"ECHARSET", -4080},
      {"EFTYPE", -4028},
      {"UNKNOWN", -4094},
      {"EOF", -4095},
      {"EAI_ADDRFAMILY", -3000},
      {"EAI_AGAIN", -3001},
      {"EAI_BADFLAGS", -3002},
      {"EAI_BADHINTS", -3013},
      {"EAI_CANCELED", -3003},
      {"EAI_FAIL", -3004},
      {"EAI_FAMILY", -3005},
      {"EAI_MEMORY", -3006},
      {"EAI_NODATA", -3007},
      {"EAI_NONAME", -3008},
      {"EAI_OVERFLOW", -3009},
      {"EAI_PROTOCOL", -3014},
      {"EAI_SERVICE", -3010},
      {"EAI_SOCKTYPE", -3011},
  };
#undef SYSTEM_ERROR
  // 61 errno rows and 18 libuv rows make 79. As the names are distinct and each is looked up,
  // equal counts mean that no table row goes unchecked; the order of this list does not matter.
  ASSERT_EQ(std::size(expected), kErrorCodes.size());
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(valueOf(name), value) << name;
  }
  // The pairs above follow the errno macros of the build, so these literals fix two of the actual
  // numbers.
  EXPECT_EQ(valueOf("ENOENT"), -2);
  EXPECT_EQ(valueOf("ENOTSUP"), -95);
}

// Rows are compared by position, so a reordered table fails as well as a wrong value. Flags that
// Linux lacks still need their row, with 0, which has no effect when combined into an open mode.
TEST(Flags, NamesAndValuesAreThisPlatformsLibuvFlags) {
  // Open flags Linux lacks are 0 in libuv.
  const std::vector<std::pair<std::string, int>> expected = {
      {"O_APPEND", O_APPEND},
      {"O_CREAT", O_CREAT},
      {"O_EXCL", O_EXCL},
      {"O_RANDOM", 0},
      {"O_RDONLY", O_RDONLY},
      {"O_RDWR", O_RDWR},
      {"O_SEQUENTIAL", 0},
      {"O_SHORT_LIVED", 0},
      {"O_TEMPORARY", 0},
      {"O_TRUNC", O_TRUNC},
      {"O_WRONLY", O_WRONLY},
      {"O_DIRECT", O_DIRECT},
      {"O_DIRECTORY", O_DIRECTORY},
      {"O_DSYNC", O_DSYNC},
      {"O_EXLOCK", 0},
      {"O_NOATIME", O_NOATIME},
      {"O_NOCTTY", O_NOCTTY},
      {"O_NOFOLLOW", O_NOFOLLOW},
      {"O_NONBLOCK", O_NONBLOCK},
      {"O_SYMLINK", 0},
      {"O_SYNC", O_SYNC},
      {"O_COPYFILE_EXCL", 1},
      {"O_COPYFILE_FICLONE", 2},
      {"O_COPYFILE_FICLONE_FORCE", 4},
  };
  ASSERT_EQ(kFlags.size(), expected.size());
  for (std::size_t i = 0; i < kFlags.size(); ++i) {
    EXPECT_EQ(kFlags[i].name, expected[i].first) << i;
    EXPECT_EQ(kFlags[i].value, expected[i].second) << expected[i].first;
  }
  // x86-64 Linux values, not another platform's.
  EXPECT_EQ(O_APPEND, 0x400);
  // The loop compares macros with the table, which would pass on another platform too; only
  // literals tie the test to one.
  EXPECT_EQ(O_CREAT, 0x40);
  // This value depends on the architecture even within Linux: 32-bit and 64-bit ARM use 0x10000.
  EXPECT_EQ(O_DIRECT, 0x4000);
  // O_SYNC includes the O_DSYNC bit: 0x100000 | 0x1000 is 0x101000.
  EXPECT_EQ(O_SYNC, 0x101000);
}

}  // namespace
}  // namespace vesk::ostra
