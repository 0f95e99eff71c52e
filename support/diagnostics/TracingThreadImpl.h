#pragma once

#include <memory>
#include <string>
#include <thread>

#include "support/diagnostics/TracingBucket.h"

namespace vesk::utils {

class TracingImpl;

// A thread's tracing state: its bucket, its trace display name and sort order. Made on the
// thread's first tracing call, registered with the tracer, unregistered at thread exit.
class TracingThreadImpl {
 public:
  TracingThreadImpl();
  ~TracingThreadImpl();

  TracingThreadImpl(const TracingThreadImpl&) = delete;
  TracingThreadImpl& operator=(const TracingThreadImpl&) = delete;

  // The calling thread's instance, made on first use; null during the thread's exit once it
  // has been destroyed.
  static TracingThreadImpl* threadInstance();

  vesk_trace_event* allocEvent();
  void commitEvent(vesk_trace_event* event);

  // Swaps in a fresh bucket for the same thread and hands the old one to the caller.
  std::unique_ptr<TracingBucket> releaseBucket();
  // The current bucket, or null once its events have been written.
  TracingBucket* bucket() const;
  // Marks the current bucket consumed.
  void reset();

  void setThreadName(const std::string& name, int order);
  const std::string& threadName() const { return name_; }
  int tracingOrder() const { return tracingOrder_; }
  std::thread::id threadId() const { return threadId_; }

 private:
  std::thread::id threadId_;
  std::string name_;
  std::unique_ptr<TracingBucket> bucket_;
  int tracingOrder_ = 0;
  std::weak_ptr<TracingImpl> tracer_;
};

}  // namespace vesk::utils
