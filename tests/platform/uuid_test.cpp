/*
 * Checks that created UUIDs carry the version 4 and variant bits and do not repeat, and that a
 * null reference gives all-zero bytes.
 */
#include "platform/Uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace ostra::platform {
namespace {

TEST(UuidTest, RandomVersion4WithVariantBitsAndDistinct) {
  std::set<CFUUIDBytes> seen;
  for (int i = 0; i < 200; ++i) {
    CFUUIDRef uuid = CFUUIDCreate();
    ASSERT_NE(uuid, nullptr);
    const CFUUIDBytes bytes = CFUUIDGetUUIDBytes(uuid);
    EXPECT_EQ(bytes[6] & 0xF0, 0x40);
    // Only the top two bits are fixed, so 0x80 to 0xBF all pass.
    EXPECT_EQ(bytes[8] & 0xC0, 0x80);
    seen.insert(bytes);
    CFRelease(uuid);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UuidTest, NullGivesZeroBytes) {
  EXPECT_EQ(CFUUIDGetUUIDBytes(nullptr), CFUUIDBytes{});
}

}  // namespace
}  // namespace ostra::platform
