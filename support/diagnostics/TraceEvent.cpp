#include "support/diagnostics/TraceEvent.h"

#include <charconv>
#include <cstring>
#include <string>

namespace vesk::utils {
namespace {

template <typename Integer>
void appendDecimal(std::string& out, Integer value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof(digits), value);
  out.append(digits, result.ptr);
}

}  // namespace

void TraceEvent::setNameCopy(vesk_trace_event* event, const char* name) {
  if (event->nameOwned) {
    delete[] event->name;
    event->name = nullptr;
    event->nameOwned = false;
  }
  if (name == nullptr) {
    // A nameless event is simply never written.
    event->name = nullptr;
    return;
  }
  std::string escaped;
  tracerAppendEscaped(escaped, name, std::strlen(name));
  char* copy = new char[escaped.size() + 1];
  std::memcpy(copy, escaped.c_str(), escaped.size() + 1);
  event->name = copy;
  event->nameOwned = true;
  event->destructor = &TraceEvent::eventDestructor;
}

void TraceEvent::eventDestructor(vesk_trace_event* event) {
  if (event->nameOwned) {
    delete[] event->name;
    event->name = nullptr;
    event->nameOwned = false;
  }
  if (event->args != nullptr) {
    delete[] event->args;
    event->args = nullptr;
  }
}

void TraceEvent::replaceArgs(vesk_trace_event* event, char* args) {
  // Events get their arguments once; a second call must not leak the first text.
  delete[] event->args;
  event->args = args;
  event->destructor = &TraceEvent::eventDestructor;
}

void TraceEvent::writeToStream(const vesk_trace_event& event, std::ostringstream& stream,
                               std::thread::id threadId, int pid) {
  if (event.name == nullptr) {
    return;
  }
  // The writer formats whole buckets of one thread: keep that thread's id text, and build each
  // record in one string so the stream sees a single write.
  thread_local std::thread::id cachedId;
  thread_local std::string cachedIdText;
  if (cachedIdText.empty() || cachedId != threadId) {
    std::ostringstream idText;
    idText << threadId;
    cachedId = threadId;
    cachedIdText = idText.str();
  }
  // A null category would otherwise be a null character pointer on the stream.
  const char* cat = event.cat != nullptr ? event.cat : "";
  thread_local std::string record;
  record.clear();
  record += "\n{\"name\":\"";
  // A copied name was escaped when it was copied; static text is escaped here.
  if (event.nameOwned) {
    record += event.name;
  } else {
    tracerAppendEscaped(record, event.name, std::strlen(event.name));
  }
  record += "\",\"cat\":\"";
  tracerAppendEscaped(record, cat, std::strlen(cat));
  record += "\",\"ph\":\"";
  record += event.ph;
  record += "\",\"ts\":";
  appendDecimal(record, event.ts);
  record += ",\"tid\":\"";
  record += cachedIdText;
  record += "\",\"pid\":";
  appendDecimal(record, pid);
  if (event.id != 0) {
    record += ",\"id\":";
    appendDecimal(record, event.id);
  }
  if (event.args != nullptr) {
    record += ",\"args\":{";
    record += event.args;
    record += '}';
  }
  record += "},";
  stream.write(record.data(), static_cast<std::streamsize>(record.size()));
}

}  // namespace vesk::utils
