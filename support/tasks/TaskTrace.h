#pragma once

#include <cstdint>

#include "support/diagnostics/TraceEvent.h"
#include "support/diagnostics/Tracing.h"

// Trace sites of the task queues. Each costs one test of the tracing flag while
// tracing is off.
namespace vesk::threading::detail {

inline constexpr const char* kTaskTraceCategory = "Threading";

// An event with static category and name; `id` 0 leaves the slot's id untouched.
inline void recordTaskEvent(char phase, const char* category, const char* name, std::uint64_t id) {
  vesk_trace_event* event = utils::Tracing::beginEvent(phase, category);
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
  vesk_trace_event* event = utils::Tracing::beginEvent(phase, category);
  if (event == nullptr) {
    return;
  }
  utils::TraceEvent::setNameCopy(event, name);
  utils::Tracing::commitEvent(event);
}

}  // namespace vesk::threading::detail
