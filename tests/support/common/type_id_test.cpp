#include "support/common/TypeId.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vesk::utils {
namespace {

struct First {};
struct Second {};
struct Third {};

// The ids are compared after a trip through volatile storage, so the compiler
// cannot assume distinct functions have distinct addresses: only the linked
// addresses count. This binary is linked with identical-code folding where the
// linker offers it.
TEST(TypeIdTest, EachTypeHasOneDistinctId) {
  volatile TypeId ids[] = {getTypeId<First>(), getTypeId<Second>(), getTypeId<Third>(),
                           getTypeId<void*>(), getTypeId<int>(),    getTypeId<std::string>()};
  std::set<TypeId> distinct;
  for (const TypeId id : ids) {
    ASSERT_NE(id, nullptr);
    distinct.insert(id);
  }
  EXPECT_EQ(distinct.size(), std::size(ids));

  volatile TypeId again = getTypeId<First>();
  EXPECT_EQ(again, ids[0]);
  EXPECT_EQ(reinterpret_cast<void*>(ids[0]), reinterpret_cast<void*>(&getTypeId<First>));
}

}  // namespace
}  // namespace vesk::utils
