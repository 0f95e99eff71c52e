#pragma once

#include "support/diagnostics/TraceEvent.h"
#include "support/diagnostics/Tracing.h"

namespace vesk::krel {

// One duration span around a scope: a begin event when made (with the given
// "key", value arguments) and an end event when it goes, both only while
// tracing runs. Category and name are static text.
class DurationTrace {
 public:
  template <typename... Pairs>
  DurationTrace(const char* category, const char* name, const Pairs&... arguments)
      : category_(category), name_(name) {
    if (vesk_trace_event* event = utils::Tracing::beginEvent('B', category_)) {
      event->name = name_;
      if constexpr (sizeof...(Pairs) > 0) {
        utils::TraceEvent::setArgs(event, arguments...);
      }
      utils::Tracing::commitEvent(event);
    }
  }
  ~DurationTrace() {
    if (vesk_trace_event* event = utils::Tracing::beginEvent('E', category_)) {
      event->name = name_;
      utils::Tracing::commitEvent(event);
    }
  }
  DurationTrace(const DurationTrace&) = delete;
  DurationTrace& operator=(const DurationTrace&) = delete;

 private:
  const char* category_;
  const char* name_;
};

}  // namespace vesk::krel
