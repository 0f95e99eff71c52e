// A handle owned through UVHandleBase is closed by its owner's destruction, and its
// storage outlives the close.

#include <gtest/gtest.h>
#include <uv.h>

#include <memory>

#include "modules/filesystem/UVHandleBase.h"
#include "modules/filesystem/UVThread.h"

namespace vesk::ostra {
namespace {

class UVTimer : public UVHandleBase {
 public:
  explicit UVTimer(uv_loop_t* loop) {
    if (uv_timer_init(loop, &storage().timer) == 0) {
      setInitialized();
    }
  }
  // A repeating timer keeps the loop alive until the handle is closed.
  int startRepeating() {
    return uv_timer_start(
        &storage().timer, [](uv_timer_t*) {}, 1'000'000, 1'000'000);
  }
  bool active() { return uv_is_active(handle()) != 0; }
};

TEST(UVHandleBase, DestructionClosesTheHandleSoTheLoopCanStop) {
  auto thread = UVThread::create();
  bool wasActive = false;
  thread->sync([&wasActive](const UVThread& self) {
    auto timer = std::make_unique<UVTimer>(self.loop());
    ASSERT_EQ(timer->startRepeating(), 0);
    wasActive = timer->active();
  });
  EXPECT_TRUE(wasActive);
  // Returns only because the timer's handle was closed with its owner.
  thread->terminate();
  EXPECT_EQ(thread->loop(), nullptr);
}

}  // namespace
}  // namespace vesk::ostra
