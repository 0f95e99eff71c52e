#pragma once

// A per-thread run loop with the slice of the CoreFoundation run-loop interface the
// task queues use: blocks, one-shot timers and activity observers, nested runs and
// stops of the innermost run. A sleeping loop waits on a condition variable until a
// block, a due timer, a stop or a wake-up arrives.
//
// Only the default mode is ever run here, and the common modes hold just the default
// mode, so items scheduled in either mode are served by every run.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace ostra::platform {

using CFTimeInterval = double;
// Seconds since 2001-01-01 00:00:00 UTC.
using CFAbsoluteTime = CFTimeInterval;
using CFIndex = long;
using CFOptionFlags = unsigned long;
using Boolean = bool;

// Only the default allocator exists.
struct Allocator;
using CFAllocatorRef = const Allocator*;
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

using CFRunLoopMode = const char*;
extern const CFRunLoopMode kCFRunLoopDefaultMode;
extern const CFRunLoopMode kCFRunLoopCommonModes;

using CFRunLoopActivity = CFOptionFlags;
inline constexpr CFRunLoopActivity kCFRunLoopEntry = 1U << 0;
inline constexpr CFRunLoopActivity kCFRunLoopBeforeWaiting = 1U << 5;
inline constexpr CFRunLoopActivity kCFRunLoopAfterWaiting = 1U << 6;
inline constexpr CFRunLoopActivity kCFRunLoopExit = 1U << 7;

struct RunLoop;
struct RunLoopTimer;
struct RunLoopObserver;
using CFRunLoopRef = RunLoop*;
using CFRunLoopTimerRef = RunLoopTimer*;
using CFRunLoopObserverRef = RunLoopObserver*;

// A move-only callable, the stand-in for a block literal: it owns its captures, so a
// block destroyed without having run destroys what it holds, unrun.
template <typename Signature>
class Block;

template <typename R, typename... Args>
class Block<R(Args...)> {
 public:
  Block() = default;
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Block>>>
  Block(F&& f)  // NOLINT(google-explicit-constructor): blocks convert like lambdas do
      : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}

  explicit operator bool() const { return impl_ != nullptr; }
  R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R call(Args... args) = 0;
  };
  template <typename F>
  struct Impl final : Base {
    template <typename G>
    explicit Impl(G&& g) : f(std::forward<G>(g)) {}
    R call(Args... args) override { return f(std::forward<Args>(args)...); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

// Retain and release. Objects are made with a count of one (the Create rule);
// CFRunLoopGetCurrent hands out the thread's loop without a count (the Get rule).
CFRunLoopRef CFRetain(CFRunLoopRef loop);
CFRunLoopTimerRef CFRetain(CFRunLoopTimerRef timer);
CFRunLoopObserverRef CFRetain(CFRunLoopObserverRef observer);
void CFRelease(CFRunLoopRef loop);
void CFRelease(CFRunLoopTimerRef timer);
void CFRelease(CFRunLoopObserverRef observer);

CFAbsoluteTime CFAbsoluteTimeGetCurrent();

// The calling thread's run loop, made on first use and kept until the thread ends.
// Null only while the thread's own teardown has already released it.
CFRunLoopRef CFRunLoopGetCurrent();

// Runs the calling thread's loop in the default mode until CFRunLoopStop stops this
// run. Runs nest: a block or timer may run the loop again, and a stop ends only the
// innermost run. An empty loop sleeps instead of returning.
void CFRunLoopRun();
// Stops the innermost run in progress on the loop; does nothing when none is.
void CFRunLoopStop(CFRunLoopRef loop);
// Makes a sleeping loop do one more pass.
void CFRunLoopWakeUp(CFRunLoopRef loop);

// Queues a block and wakes a sleeping loop; performed on a later pass, in order.
// Callable from any thread. Once the loop's thread has ended, blocks and timers are
// destroyed unrun: those pending at that moment by the ending thread, later ones at once.
void CFRunLoopPerformBlock(CFRunLoopRef loop, CFRunLoopMode mode, Block<void()> block);

// One-shot timers only: a non-zero interval throws std::invalid_argument. The loop
// keeps its own reference while the timer is scheduled and drops it after firing.
CFRunLoopTimerRef CFRunLoopTimerCreateWithHandler(CFAllocatorRef allocator, CFAbsoluteTime fireDate,
                                                  CFTimeInterval interval, CFOptionFlags flags,
                                                  CFIndex order,
                                                  Block<void(CFRunLoopTimerRef)> handler);
// Callable from any thread; wakes the loop so that it recomputes its sleep.
void CFRunLoopAddTimer(CFRunLoopRef loop, CFRunLoopTimerRef timer, CFRunLoopMode mode);

// Observers of kCFRunLoopEntry, kCFRunLoopBeforeWaiting, kCFRunLoopAfterWaiting and
// kCFRunLoopExit, called in ascending order (then in order of addition).
CFRunLoopObserverRef CFRunLoopObserverCreateWithHandler(
    CFAllocatorRef allocator, CFOptionFlags activities, Boolean repeats, CFIndex order,
    Block<void(CFRunLoopObserverRef, CFRunLoopActivity)> handler);
void CFRunLoopAddObserver(CFRunLoopRef loop, CFRunLoopObserverRef observer, CFRunLoopMode mode);
void CFRunLoopRemoveObserver(CFRunLoopRef loop, CFRunLoopObserverRef observer, CFRunLoopMode mode);
// An invalidated observer is never called again and leaves every loop it was added to.
void CFRunLoopObserverInvalidate(CFRunLoopObserverRef observer);

}  // namespace ostra::platform
