/*
 * Gives each tracing thread its own state in thread-local storage and lets it record events
 * without taking a lock per event. The owning thread gets a slot from allocEvent, fills it and
 * calls commitEvent, which raises the bucket's count and so shows the slot to the writer. A full
 * or consumed bucket is exchanged through the tracer. The tracer is held weakly, so a thread that
 * outlives it loses events instead of touching a destroyed object.
 */
#include "support/diagnostics/TracingThreadImpl.h"

#include <mutex>
#include <sstream>

#include "support/diagnostics/TraceEvent.h"
#include "support/diagnostics/Tracing.h"
#include "support/diagnostics/TracingImpl.h"

namespace vesk::utils {
namespace {

// Owns the thread's state and marks its end, so that tracing calls made by later thread-exit
// code find no state instead of a destroyed one.
struct ThreadStateHolder {
  std::unique_ptr<TracingThreadImpl> state;
  ~ThreadStateHolder();
};

// This pointer and the flag below have no destructor, so they stay readable while the thread's
// other thread-local objects are destroyed.
thread_local TracingThreadImpl* tCurrent = nullptr;
thread_local bool tExited = false;
thread_local ThreadStateHolder tHolder;

ThreadStateHolder::~ThreadStateHolder() {
  // Both are set before the state goes, so a tracing call made during its destruction gets null
  // from threadInstance.
  tExited = true;
  tCurrent = nullptr;
  state.reset();
}

template <typename Value>
void recordMetadata(TracingThreadImpl& thread, const char* name, const char* key,
                    const Value& value) {
  if (vesk_trace_event* event = thread.allocEvent()) {
    event->ts = Tracing::timestamp();
    event->ph = 'M';
    event->cat = "meta";
    event->name = name;
    TraceEvent::setArgs(event, key, value);
    thread.commitEvent(event);
  }
}

}  // namespace

TracingThreadImpl::TracingThreadImpl()
    : threadId_(std::this_thread::get_id()), bucket_(std::make_unique<TracingBucket>(threadId_)) {
  if (const std::shared_ptr<TracingImpl>& tracer = TracingImpl::instance()) {
    tracer->addThread(this);
    tracer_ = tracer;
  }
}

TracingThreadImpl::~TracingThreadImpl() {
  // Unregisters while bucket_ and name_ still exist, since members are destroyed after this body.
  if (const std::shared_ptr<TracingImpl> tracer = tracer_.lock()) {
    tracer->removeThread(this);
  }
}

TracingThreadImpl* TracingThreadImpl::threadInstance() {
  if (tCurrent != nullptr) {
    return tCurrent;
  }
  if (tExited) {
    return nullptr;
  }
  ThreadStateHolder& holder = tHolder;
  holder.state = std::make_unique<TracingThreadImpl>();
  tCurrent = holder.state.get();
  return tCurrent;
}

vesk_trace_event* TracingThreadImpl::allocEvent() {
  uint64_t index = bucket_->count.load(std::memory_order_acquire);
  // True for a full bucket and for a consumed one, whose mark lies above the capacity. At
  // kCapacity - 1 the last slot is still handed out.
  if (index >= TracingBucket::kCapacity) {
    const std::shared_ptr<TracingImpl> tracer = tracer_.lock();
    if (!tracer) {
      return nullptr;
    }
    tracer->pushBucket(this);
    // The writer's final flush may already have consumed the fresh bucket.
    index = bucket_->count.load(std::memory_order_acquire);
    if (index >= TracingBucket::kCapacity) {
      return nullptr;
    }
  }
  // The slot is not reserved: a second allocEvent before commitEvent returns the same one.
  return &bucket_->events[index];
}

void TracingThreadImpl::commitEvent(vesk_trace_event* /*event*/) {
  // Publishes the slot's contents to the writer, which reads the count before the slots.
  bucket_->count.fetch_add(1, std::memory_order_release);
}

std::unique_ptr<TracingBucket> TracingThreadImpl::releaseBucket() {
  std::unique_ptr<TracingBucket> old = std::move(bucket_);
  bucket_ = std::make_unique<TracingBucket>(threadId_);
  return old;
}

TracingBucket* TracingThreadImpl::bucket() const {
  // The comparison is strict because a count equal to kCapacity means full but still unwritten.
  return bucket_->count.load(std::memory_order_acquire) > TracingBucket::kCapacity ? nullptr
                                                                                   : bucket_.get();
}

void TracingThreadImpl::reset() {
  bucket_->count.store(TracingBucket::kConsumed, std::memory_order_release);
}

void TracingThreadImpl::setThreadName(const std::string& name, int order) {
  std::ostringstream display;
  display << threadId_ << ": " << name;
  {
    // The writer reads names and orders under the tracer's lock.
    const std::shared_ptr<TracingImpl> tracer = tracer_.lock();
    // Declared after the shared pointer, so the mutex is unlocked before the tracer can be
    // released. The block ends before recordMetadata, whose allocEvent may enter the tracer again
    // through pushBucket.
    std::unique_lock<std::mutex> lock;
    if (tracer) {
      lock = std::unique_lock<std::mutex>(tracer->mutex_);
    }
    name_ = display.str();
    tracingOrder_ = order;
  }
  if (!Tracing::enabled) {
    return;
  }
  recordMetadata(*this, "thread_name", "name", name_);
  recordMetadata(*this, "thread_sort_index", "sort_index", tracingOrder_);
}

}  // namespace vesk::utils
