#pragma once

#include <cstdint>

#include "support/diagnostics/TraceEvent.h"
#include "support/diagnostics/Tracing.h"

// The one family of trace sites. Every form costs one test of Tracing::enabled
// while tracing is off, and records nothing when no slot is free.
//
// Names. A category is always static text and a name is static text too: the
// event keeps the pointers, so recording allocates nothing for them. A form
// whose name ends in Copy takes any text as the name instead: the event keeps
// an escaped heap copy (TraceEvent::setNameCopy), which costs an allocation.
// Trailing (key, value) pairs become the event's arguments; keys are static
// text, values are written into the arguments text.
namespace vesk::utils {

namespace trace_detail {

enum class NameKind { kStatic, kCopied };

// The protocol of one site: take a stamped slot, fill it, hand it back.
template <typename... Pairs>
void addTraceEvent(char phase, const char* category, const char* name, NameKind nameKind,
                   std::uint64_t id, const Pairs&... pairs) {
  vesk_trace_event* event = Tracing::beginEvent(phase, category);
  if (event == nullptr) {
    return;
  }
  if (nameKind == NameKind::kCopied) {
    TraceEvent::setNameCopy(event, name);
  } else {
    event->name = name;
  }
  if (id != 0) {
    event->id = id;
  }
  if constexpr (sizeof...(Pairs) > 0) {
    TraceEvent::setArgs(event, pairs...);
  }
  Tracing::commitEvent(event);
}

// The start of an id-paired event takes a new id, 0 while tracing is off; the
// end is recorded only for a non-zero id, so it never pairs with nothing.
inline std::uint64_t addPairStart(char phase, const char* category, const char* name) {
  if (!Tracing::enabled.load(std::memory_order_relaxed)) {
    return 0;
  }
  const std::uint64_t id = Tracing::allocateFlowId();
  addTraceEvent(phase, category, name, NameKind::kStatic, id);
  return id;
}
inline void addPairEnd(char phase, const char* category, const char* name, std::uint64_t id) {
  if (id != 0) {
    addTraceEvent(phase, category, name, NameKind::kStatic, id);
  }
}

}  // namespace trace_detail

// A duration span around a scope: 'B' (with the pairs) when made, 'E' when it
// goes, also when the scope is left by an exception.
class TraceDuration {
 public:
  template <typename... Pairs>
  TraceDuration(const char* category, const char* name, const Pairs&... pairs)
      : category_(category), name_(name) {
    trace_detail::addTraceEvent('B', category_, name_, trace_detail::NameKind::kStatic, 0,
                                pairs...);
  }
  ~TraceDuration() {
    trace_detail::addTraceEvent('E', category_, name_, trace_detail::NameKind::kStatic, 0);
  }
  TraceDuration(const TraceDuration&) = delete;
  TraceDuration& operator=(const TraceDuration&) = delete;

 private:
  const char* category_;
  const char* name_;
};

// An instant event ('I').
template <typename... Pairs>
void traceInstant(const char* category, const char* name, const Pairs&... pairs) {
  trace_detail::addTraceEvent('I', category, name, trace_detail::NameKind::kStatic, 0, pairs...);
}

// The two ends of a span seen at different places ('B', 'E'), with copied names.
inline void traceBeginCopy(const char* category, const char* name) {
  trace_detail::addTraceEvent('B', category, name, trace_detail::NameKind::kCopied, 0);
}
inline void traceEndCopy(const char* category, const char* name) {
  trace_detail::addTraceEvent('E', category, name, trace_detail::NameKind::kCopied, 0);
}

// A flow between threads: the start ('s') takes a new flow id, 0 while tracing
// is off, and the caller carries it to the end ('f'), recorded only for a
// non-zero id.
inline std::uint64_t traceFlowStart(const char* category, const char* name) {
  return trace_detail::addPairStart('s', category, name);
}
inline void traceFlowEnd(const char* category, const char* name, std::uint64_t id) {
  trace_detail::addPairEnd('f', category, name, id);
}

// An async span ('b', 'e'): the same id rule as a flow.
inline std::uint64_t traceAsyncBegin(const char* category, const char* name) {
  return trace_detail::addPairStart('b', category, name);
}
inline void traceAsyncEnd(const char* category, const char* name, std::uint64_t id) {
  trace_detail::addPairEnd('e', category, name, id);
}

}  // namespace vesk::utils
