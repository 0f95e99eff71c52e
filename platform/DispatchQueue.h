#pragma once

// The slice of the dispatch interface the default worker queue uses: one global
// concurrent queue served by a process-wide pool of worker threads, immediate and
// delayed submission from any thread.
//
// Blocks start in the order they were submitted (so one thread's submissions start
// first in, first out) and run concurrently, one per worker. At process exit the
// workers finish the blocks they are running and are joined; blocks still queued
// then, or submitted after, are destroyed unrun.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "platform/RunLoop.h"

namespace ostra::platform {

// Nanoseconds of the monotonic clock.
using dispatch_time_t = std::uint64_t;
inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ULL;

inline constexpr long DISPATCH_QUEUE_PRIORITY_DEFAULT = 0;

using dispatch_block_t = Block<void()>;

// A set of worker threads that share one first-in, first-out list of blocks and a list
// of delayed ones. The global queue is one of these; tests make their own.
class DispatchQueue {
 public:
  // Starts `threadCount` workers (at least one).
  explicit DispatchQueue(unsigned threadCount);
  // shutdown(), then joins the workers.
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  void async(dispatch_block_t block);
  // Runs the block once the monotonic clock has reached `when`; never for
  // DISPATCH_TIME_FOREVER.
  void after(dispatch_time_t when, dispatch_block_t block);
  // From here on nothing new starts: blocks being run finish, the others are destroyed
  // unrun (those queued now at once, later ones as they come).
  void shutdown();
  // Waits for the workers to end (after shutdown). Called from inside a block, which
  // happens when the process exits from one, it leaves that worker alone.
  void join();

  unsigned threadCount() const { return static_cast<unsigned>(workers_.size()); }

 private:
  struct Delayed {
    dispatch_time_t when;
    std::uint64_t order;  // keeps blocks with one due time in submission order
    mutable dispatch_block_t block;
    bool operator>(const Delayed& other) const {
      return when != other.when ? when > other.when : order > other.order;
    }
  };

  void runWorker();
  // With `mutex_` held: moves the due delayed blocks to the back of `ready_`.
  void promoteDueLocked(dispatch_time_t now);

  std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<dispatch_block_t> ready_;
  std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed_;
  std::uint64_t nextOrder_ = 0;
  bool shuttingDown_ = false;
  std::vector<std::thread> workers_;
};

using dispatch_queue_t = DispatchQueue*;

// The process-wide concurrent queue, one worker per core, made on first use. Every
// priority and flag value answers the same queue.
dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
// `when` plus `deltaNs`, saturating; DISPATCH_TIME_NOW stands for the current time.
dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t deltaNs);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);

}  // namespace ostra::platform
