/*
 * Routes the static tracing calls to their two targets: slots, commits and thread names go to the
 * calling thread's own state, while ids, sessions and delegates go to the process-wide tracer.
 * Either target may be gone at thread or process exit, and then a call does nothing or returns
 * null, 0 or false.
 */
#include "support/diagnostics/Tracing.h"

#include "support/diagnostics/TracingImpl.h"
#include "support/diagnostics/TracingThreadImpl.h"

namespace vesk::utils {

vesk_trace_event* Tracing::allocEvent() {
  TracingThreadImpl* thread = TracingThreadImpl::threadInstance();
  return thread != nullptr ? thread->allocEvent() : nullptr;
}

void Tracing::commitEvent(vesk_trace_event* event) {
  if (TracingThreadImpl* thread = TracingThreadImpl::threadInstance(); thread != nullptr) {
    thread->commitEvent(event);
  }
}

uint64_t Tracing::allocateFlowId() {
  // The local copy keeps the tracer alive until this call returns, even if its holder lets go of
  // it meanwhile.
  const std::shared_ptr<TracingImpl> tracer = TracingImpl::instance();
  // 0 means no id: addPairEnd records nothing for it, and writeToStream leaves the id member out.
  return tracer ? tracer->allocateFlowId() : 0;
}

void Tracing::start() {
  if (const std::shared_ptr<TracingImpl> tracer = TracingImpl::instance()) {
    tracer->start();
  }
}

void Tracing::stop() {
  if (const std::shared_ptr<TracingImpl> tracer = TracingImpl::instance()) {
    tracer->stop();
  }
}

bool Tracing::addDelegate(const std::shared_ptr<TracingDelegate>& delegate) {
  const std::shared_ptr<TracingImpl> tracer = TracingImpl::instance();
  // The tracer's own addDelegate drops a null delegate without telling, so null is caught here to
  // give the caller a false.
  if (!tracer || !delegate) {
    return false;
  }
  tracer->addDelegate(delegate);
  return true;
}

void Tracing::removeDelegate(const std::shared_ptr<TracingDelegate>& delegate) {
  if (const std::shared_ptr<TracingImpl> tracer = TracingImpl::instance()) {
    tracer->removeDelegate(delegate);
  }
}

void Tracing::setThreadName(const std::string& name, int order) {
  if (TracingThreadImpl* thread = TracingThreadImpl::threadInstance(); thread != nullptr) {
    thread->setThreadName(name, order);
  }
}

}  // namespace vesk::utils
