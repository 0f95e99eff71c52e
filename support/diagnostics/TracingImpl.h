#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include "platform/ProcessMemory.h"
#include "support/diagnostics/TracingBucket.h"

namespace vesk::utils {

class TracingDelegate;
class TracingThreadImpl;

// The tracer: registers the threads that trace, queues their full buckets and runs the writer
// thread that turns them into trace records for the delegates.
class TracingImpl {
 public:
  TracingImpl();
  ~TracingImpl();

  TracingImpl(const TracingImpl&) = delete;
  TracingImpl& operator=(const TracingImpl&) = delete;

  // Made on first use; null after its release at process exit.
  static const std::shared_ptr<TracingImpl>& instance();

  // Refused with a log line while running, while a stop is still joining the writer, or
  // without delegates.
  void start();
  // Returns once the writer has delivered everything and been joined, also when another
  // thread's stop is the one joining it.
  void stop();

  void addDelegate(const std::shared_ptr<TracingDelegate>& delegate);
  void removeDelegate(const std::shared_ptr<TracingDelegate>& delegate);

  void addThread(TracingThreadImpl* thread);
  void removeThread(TracingThreadImpl* thread);
  // Gives the thread a fresh bucket; the full one is queued for the writer or dropped.
  void pushBucket(TracingThreadImpl* thread);

  uint64_t allocateFlowId() {
    return static_cast<uint64_t>(static_cast<int64_t>(nextFlowId_.fetch_add(1)));
  }

  // The memory counter record; an empty "args" object when the sizes are unknown.
  static std::string memoryRecord(int64_t ts,
                                  const std::optional<ostra::platform::ProcessMemory>& memory);

 private:
  friend class TracingThreadImpl;

  // The members below run on the writer thread with mutex_ held.
  void dumpBucket(const TracingBucket& bucket);
  void write(const std::string& text);
  void dumpMemoryInfo();
  void dumpThreadNames();
  void writerThreadMain();
  // Queues a bucket that still holds unwritten events and says whether the writer needs a
  // signal; a consumed bucket is left with the caller, which destroys it outside the lock.
  bool queueBucketLocked(std::unique_ptr<TracingBucket>& bucket);

  const int pid_ = 1;
  std::unordered_set<TracingThreadImpl*> threads_;
  std::mutex mutex_;
  std::condition_variable wakeup_;
  std::atomic<int32_t> nextFlowId_{1};
  std::unordered_set<std::shared_ptr<TracingDelegate>> delegates_;
  std::unique_ptr<std::thread> writer_;
  std::list<std::unique_ptr<TracingBucket>> pending_;
  bool running_ = false;
  bool wake_ = false;
  // Sessions whose writer was started, and those whose writer a stop has joined; a stop that
  // finds another one joining waits on joined_ until the two agree.
  uint64_t startedSessions_ = 0;
  uint64_t joinedSessions_ = 0;
  std::condition_variable joined_;
};

}  // namespace vesk::utils
