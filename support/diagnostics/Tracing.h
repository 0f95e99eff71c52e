#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "support/diagnostics/TraceClock.h"

// One slot of a thread's event store. A fresh slot is all zero; a trace site fills it once.
struct vesk_trace_event {
  // Set to TraceEvent::eventDestructor once the event owns memory; null otherwise.
  void (*destructor)(vesk_trace_event*);
  // Microseconds of the monotonic clock.
  uint64_t ts;
  // Flow or async id; 0 when the event has none.
  uint64_t id;
  // Static text, never owned.
  const char* cat;
  // Static text, or a heap copy owned by the event when nameOwned is set. Null: never written.
  const char* name;
  // The members of the "args" object without its braces; a heap array owned by the event.
  char* args;
  char ph;
  bool nameOwned;
};

namespace vesk::utils {

class TracingDelegate;

// What every trace site goes through:
//   if (Tracing::enabled) { if (auto* e = Tracing::allocEvent()) { ...; Tracing::commitEvent(e); }
//   }
// Sites use the forms of TraceSite.h, which follow this protocol.
class Tracing {
 public:
  Tracing() = delete;

  // True while tracing runs; read by every site on every thread without a lock.
  static inline std::atomic<bool> enabled{false};

  // The calling thread's next free slot; null once the thread's tracing state is gone, or when
  // its store is full and the tracer no longer exists. Only one event per thread may be
  // between allocEvent and commitEvent.
  static vesk_trace_event* allocEvent();
  // Publishes the calling thread's pending slot.
  static void commitEvent(vesk_trace_event* event);
  // 1, 2, 3 ... in process order; 0 once the tracer is gone.
  static uint64_t allocateFlowId();

  // The time stamp of every trace record: microseconds of the monotonic clock (TraceClock).
  static uint64_t timestamp() { return static_cast<uint64_t>(TraceClock::nowNanos() / 1000); }

  // A slot stamped now with its phase and category, ready for its name and to be committed;
  // null while tracing is off or when no slot is free. Costs one flag test while off.
  static vesk_trace_event* beginEvent(char phase, const char* category) {
    if (!enabled.load(std::memory_order_relaxed)) {
      return nullptr;
    }
    vesk_trace_event* event = allocEvent();
    if (event != nullptr) {
      event->ts = timestamp();
      event->ph = phase;
      event->cat = category;
    }
    return event;
  }

  static void start();
  // Returns after the writer has delivered everything, whichever thread's stop joins it.
  static void stop();

  // True when the tracer exists and the delegate was taken.
  static bool addDelegate(const std::shared_ptr<TracingDelegate>& delegate);
  static void removeDelegate(const std::shared_ptr<TracingDelegate>& delegate);

  // Names the calling thread for tracing only; see setThreadName in ThreadName.h.
  static void setThreadName(const std::string& name, int order);
};

}  // namespace vesk::utils
