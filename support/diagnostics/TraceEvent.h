#pragma once

#include <sstream>
#include <thread>

#include "support/diagnostics/TracerArgsBuilder.h"
#include "support/diagnostics/Tracing.h"

namespace vesk::utils {

// Helpers that fill a vesk_trace_event and write it as JSON.
class TraceEvent {
 public:
  TraceEvent() = delete;

  // Stores the pairs (key, value, key, value, ...) as the event's arguments text.
  template <typename... Pairs>
  static void setArgs(vesk_trace_event* event, const Pairs&... pairs) {
    TracerArgsBuilder builder;
    builder.build(pairs...);
    replaceArgs(event, builder.releaseStr());
  }

  // Stores a JSON-escaped heap copy of the name (without quotes) as the event's name.
  static void setNameCopy(vesk_trace_event* event, const char* name);

  // Frees what the event owns.
  static void eventDestructor(vesk_trace_event* event);

  // Appends "\n{...}," for a named event; an event without a name writes nothing.
  static void writeToStream(const vesk_trace_event& event, std::ostringstream& stream,
                            std::thread::id threadId, int pid);

 private:
  static void replaceArgs(vesk_trace_event* event, char* args);
};

}  // namespace vesk::utils
