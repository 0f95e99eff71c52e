#include "platform/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ostra::platform {

const CFRunLoopMode kCFRunLoopDefaultMode = "kCFRunLoopDefaultMode";
const CFRunLoopMode kCFRunLoopCommonModes = "kCFRunLoopCommonModes";

namespace {

using Clock = std::chrono::steady_clock;

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
constexpr double kAbsoluteTimeEpochOffset = 978307200.0;

void checkMode(CFRunLoopMode mode) {
  if (mode == kCFRunLoopDefaultMode || mode == kCFRunLoopCommonModes) {
    return;
  }
  if (mode != nullptr && (std::strcmp(mode, kCFRunLoopDefaultMode) == 0 ||
                          std::strcmp(mode, kCFRunLoopCommonModes) == 0)) {
    return;
  }
  throw std::invalid_argument("run loop mode not supported: only the default and common modes run");
}

// The clock reading `seconds` from now (negative: in the past). A span the clock
// cannot count saturates to its ends, so a fire date too far ahead is never due before
// the loop ends rather than wrapping round into the past.
Clock::time_point deadlineAfter(double seconds) {
  const Clock::time_point now = Clock::now();
  const std::chrono::duration<double, Clock::period> span = std::chrono::duration<double>(seconds);
  // The largest count as a double rounds up to 2^63, so anything inside converts.
  constexpr auto kRange = static_cast<double>(Clock::duration::max().count());
  if (!(span.count() < kRange)) {
    return Clock::time_point::max();
  }
  if (!(span.count() > -kRange)) {
    return Clock::time_point::min();
  }
  const auto ticks = Clock::duration(static_cast<Clock::rep>(span.count()));
  if (ticks.count() > 0 && now > Clock::time_point::max() - ticks) {
    return Clock::time_point::max();
  }
  if (ticks.count() < 0 && now < Clock::time_point::min() - ticks) {
    return Clock::time_point::min();
  }
  return now + ticks;
}

}  // namespace

struct RunLoopObject {
  virtual ~RunLoopObject() = default;
  std::atomic<long> refs{1};
};

namespace {

void retainObject(RunLoopObject* object) {
  if (object != nullptr) {
    object->refs.fetch_add(1, std::memory_order_relaxed);
  }
}

void releaseObject(RunLoopObject* object) {
  if (object != nullptr && object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete object;
  }
}

}  // namespace

struct RunLoopTimer final : RunLoopObject {
  enum class State { Idle, Scheduled, Done };
  Clock::time_point deadline;
  Block<void(CFRunLoopTimerRef)> handler;
  std::atomic<State> state{State::Idle};
};

struct RunLoopObserver final : RunLoopObject {
  CFOptionFlags activities = 0;
  bool repeats = true;
  CFIndex order = 0;
  Block<void(CFRunLoopObserverRef, CFRunLoopActivity)> handler;
  std::atomic<bool> valid{true};
};

struct RunLoop final : RunLoopObject {
  ~RunLoop() override {
    for (auto& [deadline, timer] : timers) {
      releaseObject(timer);
    }
    for (RunLoopObserver* observer : observers) {
      releaseObject(observer);
    }
  }

  bool hasWorkLocked(Clock::time_point now) const {
    return !blocks.empty() || wakeUpPending || (!timers.empty() && timers.begin()->first <= now);
  }

  std::mutex mutex;
  std::condition_variable condition;
  std::deque<Block<void()>> blocks;
  // Retained; equal deadlines keep their order of addition.
  std::multimap<Clock::time_point, RunLoopTimer*> timers;
  // Retained; sorted by order, then by addition.
  std::vector<RunLoopObserver*> observers;
  // One stop flag per run in progress, innermost last.
  std::vector<char> runs;
  bool wakeUpPending = false;
  // Set when the owning thread ends: nothing can run any more, so work is dropped.
  bool ended = false;
};

namespace {

// Released when the thread ends; trivially destructible flag so that calls made
// from later thread-exit destructors see the loop as gone instead of touching it.
thread_local bool tlsLoopTornDown = false;

struct CurrentLoopHolder {
  ~CurrentLoopHolder() {
    RunLoop* held = loop;
    loop = nullptr;
    tlsLoopTornDown = true;
    if (held == nullptr) {
      return;
    }
    // Others may keep the loop alive, but its work can never run now: destroy it
    // unrun here, outside the lock, rather than strand it.
    std::deque<Block<void()>> blocks;
    std::multimap<Clock::time_point, RunLoopTimer*> timers;
    {
      std::lock_guard lock(held->mutex);
      held->ended = true;
      blocks.swap(held->blocks);
      timers.swap(held->timers);
    }
    blocks.clear();
    for (auto& [deadline, timer] : timers) {
      releaseObject(timer);
    }
    releaseObject(held);
  }
  RunLoop* loop = nullptr;
};

void notifyObservers(RunLoop* loop, CFRunLoopActivity activity) {
  std::vector<RunLoopObserver*> toCall;
  std::vector<RunLoopObserver*> pruned;
  {
    std::lock_guard lock(loop->mutex);
    auto& list = loop->observers;
    for (auto it = list.begin(); it != list.end();) {
      RunLoopObserver* observer = *it;
      if (!observer->valid.load(std::memory_order_acquire)) {
        pruned.push_back(observer);
        it = list.erase(it);
        continue;
      }
      if ((observer->activities & activity) != 0) {
        retainObject(observer);
        toCall.push_back(observer);
      }
      ++it;
    }
  }
  for (RunLoopObserver* observer : toCall) {
    if (observer->valid.load(std::memory_order_acquire)) {
      if (!observer->repeats) {
        observer->valid.store(false, std::memory_order_release);
      }
      observer->handler(observer, activity);
    }
    releaseObject(observer);
  }
  for (RunLoopObserver* observer : pruned) {
    releaseObject(observer);
  }
}

// Fires, one at a time, the timers that were due when the pass began, so that a
// nested run started by one of them serves the rest.
void fireDueTimers(RunLoop* loop, Clock::time_point passTime) {
  for (;;) {
    RunLoopTimer* timer = nullptr;
    {
      std::lock_guard lock(loop->mutex);
      if (loop->timers.empty() || loop->timers.begin()->first > passTime) {
        return;
      }
      timer = loop->timers.begin()->second;
      loop->timers.erase(loop->timers.begin());
    }
    timer->state.store(RunLoopTimer::State::Done, std::memory_order_release);
    if (timer->handler) {
      timer->handler(timer);
    }
    releaseObject(timer);
  }
}

// Performs at most the blocks queued when the pass began, taking them one at a time
// for the same reason as the timers.
void performBlocks(RunLoop* loop, std::size_t count) {
  for (; count > 0; --count) {
    Block<void()> block;
    {
      std::lock_guard lock(loop->mutex);
      if (loop->blocks.empty()) {
        return;
      }
      block = std::move(loop->blocks.front());
      loop->blocks.pop_front();
    }
    if (block) {
      block();
    }
  }
}

}  // namespace

CFRunLoopRef CFRetain(CFRunLoopRef loop) {
  retainObject(loop);
  return loop;
}

CFRunLoopTimerRef CFRetain(CFRunLoopTimerRef timer) {
  retainObject(timer);
  return timer;
}

CFRunLoopObserverRef CFRetain(CFRunLoopObserverRef observer) {
  retainObject(observer);
  return observer;
}

void CFRelease(CFRunLoopRef loop) {
  releaseObject(loop);
}
void CFRelease(CFRunLoopTimerRef timer) {
  releaseObject(timer);
}
void CFRelease(CFRunLoopObserverRef observer) {
  releaseObject(observer);
}

CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
  const auto sinceUnixEpoch =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
  return sinceUnixEpoch.count() - kAbsoluteTimeEpochOffset;
}

CFRunLoopRef CFRunLoopGetCurrent() {
  if (tlsLoopTornDown) {
    return nullptr;
  }
  thread_local CurrentLoopHolder holder;
  if (holder.loop == nullptr) {
    holder.loop = new RunLoop();
  }
  return holder.loop;
}

void CFRunLoopRun() {
  RunLoop* loop = CFRunLoopGetCurrent();
  if (loop == nullptr) {
    return;
  }
  CFRetain(loop);
  std::size_t depth = 0;
  {
    std::lock_guard lock(loop->mutex);
    loop->runs.push_back(0);
    depth = loop->runs.size();
  }
  notifyObservers(loop, kCFRunLoopEntry);
  bool stopped = false;
  while (!stopped) {
    Clock::time_point passTime;
    std::size_t blockCount = 0;
    {
      std::lock_guard lock(loop->mutex);
      loop->wakeUpPending = false;
      passTime = Clock::now();
      blockCount = loop->blocks.size();
    }
    fireDueTimers(loop, passTime);
    performBlocks(loop, blockCount);

    std::unique_lock lock(loop->mutex);
    if (loop->runs[depth - 1] != 0) {
      loop->runs.pop_back();
      stopped = true;
      continue;
    }
    if (loop->hasWorkLocked(Clock::now())) {
      continue;
    }
    lock.unlock();
    notifyObservers(loop, kCFRunLoopBeforeWaiting);
    lock.lock();
    while (loop->runs[depth - 1] == 0 && !loop->hasWorkLocked(Clock::now())) {
      if (loop->timers.empty()) {
        loop->condition.wait(lock);
      } else {
        loop->condition.wait_until(lock, loop->timers.begin()->first);
      }
    }
    lock.unlock();
    notifyObservers(loop, kCFRunLoopAfterWaiting);
  }
  notifyObservers(loop, kCFRunLoopExit);
  CFRelease(loop);
}

void CFRunLoopStop(CFRunLoopRef loop) {
  if (loop == nullptr) {
    return;
  }
  std::lock_guard lock(loop->mutex);
  if (!loop->runs.empty()) {
    loop->runs.back() = 1;
    loop->condition.notify_all();
  }
}

void CFRunLoopWakeUp(CFRunLoopRef loop) {
  if (loop == nullptr) {
    return;
  }
  std::lock_guard lock(loop->mutex);
  loop->wakeUpPending = true;
  loop->condition.notify_all();
}

void CFRunLoopPerformBlock(CFRunLoopRef loop, CFRunLoopMode mode, Block<void()> block) {
  checkMode(mode);
  if (loop == nullptr || !block) {
    return;
  }
  std::unique_lock lock(loop->mutex);
  if (loop->ended) {
    lock.unlock();
    return;  // `block` is destroyed unrun, outside the lock
  }
  loop->blocks.push_back(std::move(block));
  loop->condition.notify_all();
}

CFRunLoopTimerRef CFRunLoopTimerCreateWithHandler(CFAllocatorRef /*allocator*/,
                                                  CFAbsoluteTime fireDate, CFTimeInterval interval,
                                                  CFOptionFlags /*flags*/, CFIndex /*order*/,
                                                  Block<void(CFRunLoopTimerRef)> handler) {
  if (interval != 0) {
    throw std::invalid_argument("repeating run loop timers are not supported");
  }
  auto* timer = new RunLoopTimer();
  timer->deadline = deadlineAfter(fireDate - CFAbsoluteTimeGetCurrent());
  timer->handler = std::move(handler);
  return timer;
}

void CFRunLoopAddTimer(CFRunLoopRef loop, CFRunLoopTimerRef timer, CFRunLoopMode mode) {
  checkMode(mode);
  if (loop == nullptr || timer == nullptr) {
    return;
  }
  // A timer is scheduled once; adding it again (or after it fired) does nothing.
  auto expected = RunLoopTimer::State::Idle;
  if (!timer->state.compare_exchange_strong(expected, RunLoopTimer::State::Scheduled)) {
    return;
  }
  std::lock_guard lock(loop->mutex);
  if (loop->ended) {
    return;
  }
  retainObject(timer);
  loop->timers.emplace(timer->deadline, timer);
  loop->condition.notify_all();
}

CFRunLoopObserverRef CFRunLoopObserverCreateWithHandler(
    CFAllocatorRef /*allocator*/, CFOptionFlags activities, Boolean repeats, CFIndex order,
    Block<void(CFRunLoopObserverRef, CFRunLoopActivity)> handler) {
  auto* observer = new RunLoopObserver();
  observer->activities = activities;
  observer->repeats = repeats;
  observer->order = order;
  observer->handler = std::move(handler);
  return observer;
}

void CFRunLoopAddObserver(CFRunLoopRef loop, CFRunLoopObserverRef observer, CFRunLoopMode mode) {
  checkMode(mode);
  if (loop == nullptr || observer == nullptr || !observer->valid.load(std::memory_order_acquire)) {
    return;
  }
  std::lock_guard lock(loop->mutex);
  auto& list = loop->observers;
  if (std::find(list.begin(), list.end(), observer) != list.end()) {
    return;
  }
  auto position = std::upper_bound(
      list.begin(), list.end(), observer->order,
      [](CFIndex order, const RunLoopObserver* other) { return order < other->order; });
  retainObject(observer);
  list.insert(position, observer);
}

void CFRunLoopRemoveObserver(CFRunLoopRef loop, CFRunLoopObserverRef observer, CFRunLoopMode mode) {
  checkMode(mode);
  if (loop == nullptr || observer == nullptr) {
    return;
  }
  {
    std::lock_guard lock(loop->mutex);
    auto& list = loop->observers;
    auto it = std::find(list.begin(), list.end(), observer);
    if (it == list.end()) {
      return;
    }
    list.erase(it);
  }
  releaseObject(observer);
}

void CFRunLoopObserverInvalidate(CFRunLoopObserverRef observer) {
  if (observer != nullptr) {
    observer->valid.store(false, std::memory_order_release);
  }
}

}  // namespace ostra::platform
