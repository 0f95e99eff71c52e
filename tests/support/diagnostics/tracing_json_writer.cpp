// Writes a realistic trace through FileTracingDelegate, and beside it what was recorded, for
// the strict JSON checks registered with CTest (tracing_json_check.py, tracing_json_check.mjs).
//
// Usage: tracing_json_writer DIR   (writes DIR/trace.json and DIR/expected.json)
//
// expected.json carries every string as "hex:" and its UTF-8 bytes in hexadecimal, so it needs
// no escaping of its own and cannot share a fault with the escaping under test.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/diagnostics/FileTracingDelegate.h"
#include "support/diagnostics/ThreadName.h"
#include "support/diagnostics/TraceEvent.h"
#include "support/diagnostics/Tracing.h"
#include "tests/common/parked_thread.h"

namespace vesk::utils {
namespace {

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "\"hex:";
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    out += kDigits[value >> 4];
    out += kDigits[value & 0xF];
  }
  return out + "\"";
}

std::string tidText(std::thread::id id) {
  std::ostringstream stream;
  stream << id;
  return stream.str();
}

// One recorded argument, as expected.json writes it.
struct Arg {
  std::string key;
  std::string json;
};

Arg text(const std::string& key, const std::string& value) {
  return {key, hex(value)};
}
Arg number(const std::string& key, int64_t value) {
  return {key, std::to_string(value)};
}
Arg flag(const std::string& key, bool value) {
  return {key, value ? "true" : "false"};
}

// What each thread recorded, in order, as expected.json entries.
class Journal {
 public:
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[tidText(std::this_thread::get_id())].push_back(entry);
  }
  void name(const std::string& given, int order) {
    setThreadName(given, order);
    const std::string tid = tidText(std::this_thread::get_id());
    std::lock_guard<std::mutex> lock(mutex_);
    names_[tid] = {tid + ": " + given, order};
    entries_[tid];
  }

  std::string json() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = "{\"threads\":[";
    const char* separator = "";
    for (const auto& [tid, named] : names_) {
      out += separator;
      separator = ",";
      out += "{\"tid\":" + hex(tid) + ",\"name\":" + hex(named.first) +
             ",\"order\":" + std::to_string(named.second) + ",\"events\":[";
      const char* comma = "";
      for (const std::string& entry : entries_[tid]) {
        out += comma;
        comma = ",";
        out += entry;
      }
      out += "]}";
    }
    return out + "]}\n";
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::pair<std::string, int>> names_;
  std::map<std::string, std::vector<std::string>> entries_;
};

Journal journal;

std::string entry(char ph, const char* cat, const std::string& name, uint64_t id,
                  const std::vector<Arg>& args) {
  std::string out = "{\"ph\":" + hex(std::string(1, ph)) + ",\"cat\":" + hex(cat) +
                    ",\"name\":" + hex(name) + ",\"id\":" + std::to_string(id) + ",\"args\":";
  if (args.empty()) {
    return out + "null}";
  }
  out += "{";
  const char* comma = "";
  for (const Arg& arg : args) {
    out += comma;
    comma = ",";
    out += "\"" + arg.key + "\":" + arg.json;
  }
  return out + "}}";
}

// One event through the trace-site protocol; `fill` sets the arguments. A copied name goes
// through setNameCopy, a static one is stored as it is.
void record(char ph, const char* cat, const char* name, uint64_t id = 0,
            const std::vector<Arg>& expectedArgs = {},
            const std::function<void(vesk_trace_event*)>& fill = nullptr, bool copyName = false,
            bool journaled = true) {
  vesk_trace_event* event = Tracing::beginEvent(ph, cat);
  if (event == nullptr) {
    std::fprintf(stderr, "no event slot for %s\n", name);
    std::exit(1);
  }
  if (copyName) {
    TraceEvent::setNameCopy(event, name);
  } else {
    event->name = name;
  }
  event->id = id;
  if (fill) {
    fill(event);
  }
  Tracing::commitEvent(event);
  if (journaled) {
    journal.add(entry(ph, cat, name, id, expectedArgs));
  }
}

void instant(const std::string& message) {
  record('I', "Logger", "Info", 0, {text("message", message)},
         [&](vesk_trace_event* event) { TraceEvent::setArgs(event, "message", message); });
}

int run(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const std::filesystem::path tracePath = dir / "trace.json";
  auto delegate = std::make_shared<FileTracingDelegate>(tracePath.string());
  if (!Tracing::addDelegate(delegate)) {
    std::fprintf(stderr, "no tracer\n");
    return 1;
  }

  // Named before the start: the name reaches the file as the writer's metadata records.
  journal.name("Trace Main \"quoted\"", -10);
  Tracing::start();
  if (!Tracing::enabled) {
    std::fprintf(stderr, "tracing did not start\n");
    return 1;
  }

  record('B', "Vesk", "Context::runScript", 0, {text("filename", "C:\\scripts\\main \"1\".js")},
         [](vesk_trace_event* event) {
           TraceEvent::setArgs(event, "filename", std::string("C:\\scripts\\main \"1\".js"));
         });
  record('B', "Vesk", "NAPI::Script::Compile", 0,
         {flag("useCache", true), flag("generateCache", false)}, [](vesk_trace_event* event) {
           TraceEvent::setArgs(event, "useCache", true, "generateCache", false);
         });
  record('B', " Vesk", "NAPICodeCacheHelper::generateCodeCacheForScript");
  record('E', " Vesk", "NAPICodeCacheHelper::generateCodeCacheForScript");
  record('E', "Vesk", "NAPI::Script::Compile");
  const uint64_t flow = Tracing::allocateFlowId();
  const uint64_t promise = Tracing::allocateFlowId();
  record('s', "Threading", "TaskQueue::async", flow);
  record('b', "Promise", "UVFsReq::open", promise);

  {
    // The threads below are named while tracing runs: their names are metadata events in
    // their own buckets. Parked ones stay alive until after the stop.
    testing::ParkedThread loop([&] {
      journal.name("LibUV Loop Thread", -700);
      record('f', "Threading", "TaskQueue::async", flow);
      record('B', "Threading", "TaskQueue::asyncCallback");
      instant("said \"hi\" to C:\\temp\\ and left");
      instant("line one\nline two\r\n\ttabbed\b\f");
      instant("\x1b[31mred console line\x1b[0m");
      static constexpr char kControls[] = "\x01 heading, \x1f unit, \x7f delete, nul \0 inside";
      instant(std::string(kControls, sizeof(kControls) - 1));
      instant("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5 \xf0\x9d\x84\x9e");
      // Bytes that are not UTF-8 come back as U+FFFD, one mark a byte.
      record('I', "Logger", "Info", 0, {text("message", "bad \xef\xbf\xbd\xef\xbf\xbd end")},
             [](vesk_trace_event* event) {
               TraceEvent::setArgs(event, "message", std::string("bad \xe2\x82 end"));
             });
      record('B', "RunLoopQueue", "NSRunLoop \"copied\"\t\x1b\x02 \xc3\xa9", 0, {}, nullptr, true);
      record('E', "RunLoopQueue", "NSRunLoop \"copied\"\t\x1b\x02 \xc3\xa9", 0, {}, nullptr, true);
      // Static text with characters to escape, in category and name.
      record('I', "Odd\x1b[1m\"cat\"", "Odd\\static\nname");
      record('e', "Promise", "UVFsReq::open", promise);
      record('E', "Threading", "TaskQueue::asyncCallback");
    });

    constexpr int kTicks = 65536;
    testing::ParkedThread filler([&] {
      journal.name("Bucket Filler", 7);
      // Two events more than a bucket holds: the full bucket is queued while tracing runs,
      // the last two are written by the stop.
      record('B', "Vesk", "Filler::first");
      for (int i = 0; i < kTicks; ++i) {
        record('I', "Threading", "Filler::tick", 0, {}, nullptr, false, false);
      }
      journal.add("{\"repeat\":" + std::to_string(kTicks) +
                  ",\"event\":" + entry('I', "Threading", "Filler::tick", 0, {}) + "}");
      record('E', "Vesk", "Filler::first");
    });

    // Exits while tracing runs: it hands its bucket over on the way out. No thread is made
    // after it, so its id cannot be reused within the trace.
    std::thread([&] {
      journal.name("Worker One", 5);
      record(
          'B', "Vesk", "WorkerQueue::runTimers", 0,
          {text("filename", "r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac\x1b.js"), number("sort_index", 42)},
          [](vesk_trace_event* event) {
            TraceEvent::setArgs(event, "filename", std::wstring(L"r\u00e9sum\u00e9 \u20ac\x1b.js"),
                                "sort_index", 42);
          });
      record('E', "Vesk", "WorkerQueue::runTimers");
    }).join();

    record('E', "Vesk", "Context::runScript");
    Tracing::stop();
  }
  Tracing::removeDelegate(delegate);
  delegate.reset();

  std::ofstream expected(dir / "expected.json", std::ios::binary | std::ios::trunc);
  expected << journal.json();
  return expected.good() ? 0 : 1;
}

}  // namespace
}  // namespace vesk::utils

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  return vesk::utils::run(argv[1]);
}
