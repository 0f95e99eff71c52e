/*
 * Collects the trace events that threads record in their own buckets and passes them as JSON text
 * to the delegates from a single writer thread. Buckets given up through pushBucket or
 * removeThread wait in pending_ until the writer's next pass. The writer holds mutex_ for the
 * whole pass, delegate calls included, so a thread handing over a bucket waits for a slow
 * delegate. stop ends a session by letting the writer make one last pass, over pending_ and then
 * over the buckets that threads still hold.
 */
#include "support/diagnostics/TracingImpl.h"

#include <chrono>
#include <sstream>
#include <vector>

#include "support/diagnostics/Logger.h"
#include "support/diagnostics/ThreadName.h"
#include "support/diagnostics/TraceClock.h"
#include "support/diagnostics/TraceEvent.h"
#include "support/diagnostics/Tracing.h"
#include "support/diagnostics/TracingDelegate.h"
#include "support/diagnostics/TracingThreadImpl.h"

namespace vesk::utils {
namespace {

// Empties the pointer before the tracer goes, so that tracing calls made while it is being
// destroyed, or after, find no tracer.
struct TracerHolder {
  std::shared_ptr<TracingImpl> tracer = std::make_shared<TracingImpl>();
  ~TracerHolder() {
    std::shared_ptr<TracingImpl> dying = std::move(tracer);
    dying.reset();
  }
};

}  // namespace

TracingImpl::TracingImpl() {
  threads_.max_load_factor(1.0F);
  delegates_.max_load_factor(1.0F);
}

// The writer works on this object through a captured this, so it must be joined before the members
// go.
TracingImpl::~TracingImpl() {
  stop();
}

// The holder is made on the first call. The reference returned may be to a null pointer once the
// holder is being destroyed, so callers test it.
const std::shared_ptr<TracingImpl>& TracingImpl::instance() {
  static TracerHolder holder;
  return holder.tracer;
}

void TracingImpl::start() {
  // Outside the lock: the first time, the stamps' clock calibrates here, not at a trace site.
  TraceClock::prepare();
  std::unique_lock<std::mutex> lock(mutex_);
  if (Tracing::enabled) {
    lock.unlock();
    Logger::logWithLevel(LogLevel::Error, "Tracing already started.");
    return;
  }
  // A writer still present belongs to a stop that has not finished joining it.
  if (writer_) {
    lock.unlock();
    Logger::logWithLevel(LogLevel::Error, "Tracing is still stopping.");
    return;
  }
  if (delegates_.empty()) {
    lock.unlock();
    Logger::logWithLevel(LogLevel::Error,
                         "No tracing delegates attached. Used the TraceInspector to attach a "
                         "delegate.");
    return;
  }
  Tracing::enabled = true;
  // Set before the lock is released: a writer that found running_ false on its first pass would
  // take it for the last one and leave.
  running_ = true;
  try {
    writer_ = std::make_unique<std::thread>([this] { writerThreadMain(); });
    // Counted only once the thread exists, since stop waits for each counted session to be joined.
    ++startedSessions_;
  } catch (...) {
    // Without a writer nothing would ever drain or stop: stay idle so a later start can retry.
    Tracing::enabled = false;
    running_ = false;
    throw;
  }
}

// The session number tells overlapping stops apart. With session 1 running, stop A clears enabled
// and joins while stop B waits for joinedSessions_ to reach 1. If a new start raises
// startedSessions_ to 2 before B wakes, B still returns, because it compares with the 1 it read on
// entry.
void TracingImpl::stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t session = startedSessions_;
  if (!Tracing::enabled) {
    // Another stop may be joining the writer: return only once it has.
    joined_.wait(lock, [&] { return joinedSessions_ >= session; });
    return;
  }
  Tracing::enabled = false;
  running_ = false;
  const bool signal = !wake_;
  wake_ = true;
  std::thread* thread = writer_.get();
  lock.unlock();
  if (signal) {
    wakeup_.notify_one();
  }
  if (thread != nullptr && thread->joinable()) {
    // Joined without the lock, which the writer needs for its last pass; holding it here would
    // deadlock.
    thread->join();
  }
  lock.lock();
  // Until this reset, start sees writer_ and refuses a new session.
  writer_.reset();
  joinedSessions_ = session;
  lock.unlock();
  joined_.notify_all();
}

void TracingImpl::addDelegate(const std::shared_ptr<TracingDelegate>& delegate) {
  if (!delegate) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  delegates_.insert(delegate);
}

// Delegates are called under the same lock, so after this returns the removed one gets no more
// calls, not even didStopTracing.
void TracingImpl::removeDelegate(const std::shared_ptr<TracingDelegate>& delegate) {
  std::shared_ptr<TracingDelegate> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = delegates_.find(delegate);
    if (it == delegates_.end()) {
      return;
    }
    // The last reference may go here: destroy it outside the lock.
    removed = *it;
    delegates_.erase(it);
  }
}

void TracingImpl::addThread(TracingThreadImpl* thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  threads_.insert(thread);
}

// Takes the bucket only if it is unconsumed and a session runs; otherwise it stays with the
// caller. True means the caller must notify after unlocking; false after queueing means a wake-up
// is already pending. A count of 65536 is a full bucket and is taken, 65538 is a consumed one and
// is refused.
bool TracingImpl::queueBucketLocked(std::unique_ptr<TracingBucket>& bucket) {
  if (bucket->count.load(std::memory_order_acquire) > TracingBucket::kCapacity || !running_) {
    return false;
  }
  pending_.push_back(std::move(bucket));
  if (wake_) {
    return false;
  }
  wake_ = true;
  return true;
}

void TracingImpl::removeThread(TracingThreadImpl* thread) {
  // Declared outside the locked block, so a refused bucket frees its events after the lock is
  // released.
  std::unique_ptr<TracingBucket> old;
  bool signal = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.erase(thread);
    if (running_) {
      old = thread->releaseBucket();
      signal = queueBucketLocked(old);
    }
  }
  if (signal) {
    wakeup_.notify_one();
  }
}

void TracingImpl::pushBucket(TracingThreadImpl* thread) {
  std::unique_ptr<TracingBucket> old;
  bool signal = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = thread->releaseBucket();
    signal = queueBucketLocked(old);
  }
  if (signal) {
    wakeup_.notify_one();
  }
  // A bucket that was not queued is destroyed here with its events.
}

// The caller holds mutex_, which keeps delegates_ unchanged during the loop.
void TracingImpl::write(const std::string& text) {
  for (const std::shared_ptr<TracingDelegate>& entry : delegates_) {
    const std::shared_ptr<TracingDelegate> delegate = entry;
    delegate->didReceiveTracingData(text);
  }
}

void TracingImpl::dumpBucket(const TracingBucket& bucket) {
  // Read once, so events committed during the dump are left out. A consumed bucket counts as
  // empty.
  uint64_t count = bucket.count.load(std::memory_order_acquire);
  if (count > TracingBucket::kCapacity) {
    count = 0;
  }
  std::ostringstream stream;
  for (uint64_t i = 0; i < count; ++i) {
    TraceEvent::writeToStream(bucket.events[i], stream, bucket.threadId, pid_);
  }
  write(stream.str());
}

std::string TracingImpl::memoryRecord(int64_t ts,
                                      const std::optional<ostra::platform::ProcessMemory>& memory) {
  std::ostringstream stream;
  stream << "\n{\"pid\":1,\"name\":\"Memory\",\"ph\":\"C\",\"ts\": " << ts << ",\"args\":{";
  // Without a reading the record is still written, with empty args.
  if (memory) {
    stream << "\"resident\":" << memory->residentBytes << ",\"virtual\":" << memory->virtualBytes;
  }
  stream << "}},";
  return stream.str();
}

void TracingImpl::dumpMemoryInfo() {
  const auto ts = static_cast<int64_t>(Tracing::timestamp());
  write(memoryRecord(ts, ostra::platform::queryProcessMemory()));
}

void TracingImpl::dumpThreadNames() {
  std::ostringstream stream;
  for (const TracingThreadImpl* thread : threads_) {
    if (!thread->threadName().empty()) {
      stream << "\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":" << pid_ << ",\"tid\":\""
             << thread->threadId() << "\",\"args\":{\"name\":";
      // This writes the quotes and escapes the name, so the text around it has none.
      tracerValueToJson(stream, thread->threadName());
      stream << "}},";
    }
    if (thread->tracingOrder() != 0) {
      stream << "\n{\"name\":\"thread_sort_index\",\"ph\":\"M\",\"pid\":" << pid_ << ",\"tid\":\""
             << thread->threadId() << "\",\"args\":{\"sort_index\":" << thread->tracingOrder()
             << "}},";
    }
  }
  write(stream.str());
}

void TracingImpl::writerThreadMain() {
  setThreadName("ZAV Tracing Thread", 10000);
  std::unique_lock<std::mutex> lock(mutex_);
  for (const std::shared_ptr<TracingDelegate>& entry : delegates_) {
    const std::shared_ptr<TracingDelegate> delegate = entry;
    delegate->didStartTracing();
  }
  dumpThreadNames();
  dumpMemoryInfo();
  lock.unlock();

  for (;;) {
    lock.lock();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    // Wakes for a queued bucket or a stop, else after 100 ms, so memory is sampled even when no
    // bucket arrives. Testing wake_ also catches a signal sent before the wait began.
    wakeup_.wait_until(lock, deadline, [this] { return wake_; });
    wake_ = false;
    const uint64_t t0 = Tracing::timestamp();
    bool wroteBucket = false;
    if (!pending_.empty()) {
      for (const std::unique_ptr<TracingBucket>& bucket : pending_) {
        dumpBucket(*bucket);
      }
      pending_.clear();
      wroteBucket = true;
    }
    dumpMemoryInfo();
    // Pending buckets went out first, so a thread's older events precede those in its current
    // bucket. The lock is held from here to the break, so both tests of running_ agree.
    if (!running_) {
      for (TracingThreadImpl* thread : threads_) {
        if (const TracingBucket* bucket = thread->bucket(); bucket != nullptr) {
          dumpBucket(*bucket);
          thread->reset();
          wroteBucket = true;
        }
      }
    }
    // Records the writer's own cost as a complete event: a pass from 1000 to 1250 microseconds
    // gets a dur of 250. Passes that wrote no bucket add no such record.
    if (wroteBucket) {
      std::ostringstream stream;
      stream << "\n{\"name\":\"TracingImpl::dumpBucket\",\"cat\":\"tracer\",\"ph\":\"X\",\"ts\":"
             << t0 << ",\"dur\":" << (Tracing::timestamp() - t0) << ",\"tid\":\""
             << std::this_thread::get_id() << "\",\"pid\":" << pid_ << "},";
      write(stream.str());
    }
    if (!running_) {
      break;
    }
    lock.unlock();
  }

  // The break left the lock held, so these calls are made under it as well, before stop's join
  // returns.
  for (const std::shared_ptr<TracingDelegate>& entry : delegates_) {
    const std::shared_ptr<TracingDelegate> delegate = entry;
    delegate->didStopTracing();
  }
}

}  // namespace vesk::utils
