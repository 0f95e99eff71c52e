#pragma once

#include <chrono>
#include <cstdint>

#include "support/diagnostics/TraceEvent.h"
#include "support/diagnostics/Tracing.h"

// Trace sites of the task queues. Each costs one test of the tracing flag while
// tracing is off.
namespace vesk::threading::detail {

inline constexpr const char* kTaskTraceCategory = "Threading";

inline bool tracingEnabled() {
  return utils::Tracing::enabled.load(std::memory_order_relaxed);
}

inline std::uint64_t allocateTaskFlowId() {
  return utils::Tracing::allocateFlowId();
}

inline std::uint64_t traceTimestamp() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return static_cast<std::uint64_t>(ns / 1000);
}

// An event of the phase and category stamped now, ready for its name; null when
// tracing is off or no slot is free.
inline vesk_trace_event* beginTaskEvent(char phase, const char* category) {
  if (!tracingEnabled()) {
    return nullptr;
  }
  vesk_trace_event* event = utils::Tracing::allocEvent();
  if (event != nullptr) {
    event->ts = traceTimestamp();
    event->ph = phase;
    event->cat = category;
  }
  return event;
}

// An event with static category and name; `id` 0 leaves the slot's id untouched.
inline void recordTaskEvent(char phase, const char* category, const char* name, std::uint64_t id) {
  vesk_trace_event* event = beginTaskEvent(phase, category);
  if (event == nullptr) {
    return;
  }
  event->name = name;
  if (id != 0) {
    event->id = id;
  }
  utils::Tracing::commitEvent(event);
}

// The same with the name copied into the event.
inline void recordNameCopyEvent(char phase, const char* category, const char* name) {
  vesk_trace_event* event = beginTaskEvent(phase, category);
  if (event == nullptr) {
    return;
  }
  utils::TraceEvent::setNameCopy(event, name);
  utils::Tracing::commitEvent(event);
}

}  // namespace vesk::threading::detail
