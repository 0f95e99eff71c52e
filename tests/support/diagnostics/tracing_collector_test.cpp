#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/diagnostics/Logger.h"
#include "support/diagnostics/LoggerBackend.h"
#include "support/diagnostics/ThreadName.h"
#include "support/diagnostics/TraceEvent.h"
#include "support/diagnostics/Tracing.h"
#include "support/diagnostics/TracingBucket.h"
#include "support/diagnostics/TracingDelegate.h"
#include "support/diagnostics/TracingImpl.h"
#include "support/diagnostics/TracingThreadImpl.h"
#include "tests/common/log_test_support.h"
#include "tests/common/parked_thread.h"
#include "tests/common/tracer_test.h"

namespace vesk::utils {
namespace {

constexpr const char* kStarted = "<didStartTracing>";
constexpr const char* kStopped = "<didStopTracing>";

// Records every call in order; the start and stop calls as marker texts.
class CaptureDelegate : public TracingDelegate {
 public:
  void didReceiveTracingData(const std::string& data) override { push(data); }
  void didStartTracing() override { push(kStarted); }
  void didStopTracing() override { push(kStopped); }

  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

  // Waits (without a deadline that could fail a slow run) for a text holding the needle.
  void waitForText(const std::string& needle) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      for (const std::string& text : texts_) {
        if (text.find(needle) != std::string::npos) {
          return true;
        }
      }
      return false;
    });
  }

 private:
  void push(const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(text);
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

std::string tidText(std::thread::id id) {
  std::ostringstream stream;
  stream << id;
  return stream.str();
}

// The stamp every site of the library takes, so that these events share the time base of the
// tracer's own records.
uint64_t nowMicros() {
  return Tracing::timestamp();
}

void record(char ph, const char* cat, const char* name, uint64_t id = 0) {
  if (!Tracing::enabled) {
    return;
  }
  if (vesk_trace_event* event = Tracing::allocEvent()) {
    event->ts = nowMicros();
    event->ph = ph;
    event->cat = cat;
    event->name = name;
    event->id = id;
    Tracing::commitEvent(event);
  }
}

// The records of a text: each starts with a newline and ends with a comma.
std::vector<std::string> records(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) {
      out.push_back(line);
    }
  }
  return out;
}

// Matches a pattern in which '#' stands for one or more digits at `at`; answers the end of the
// match (or npos) and collects the digit runs.
size_t matchAt(const std::string& text, size_t at, const std::string& pattern,
               std::vector<std::string>* numbers = nullptr) {
  for (const char p : pattern) {
    if (p == '#') {
      const size_t start = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        ++at;
      }
      if (at == start) {
        return std::string::npos;
      }
      if (numbers != nullptr) {
        numbers->push_back(text.substr(start, at - start));
      }
    } else if (at >= text.size() || text[at] != p) {
      return std::string::npos;
    } else {
      ++at;
    }
  }
  return at;
}

bool fullMatch(const std::string& text, const std::string& pattern,
               std::vector<std::string>* numbers = nullptr) {
  return matchAt(text, 0, pattern, numbers) == text.size();
}

bool contains(const std::string& text, const std::string& pattern) {
  for (size_t at = 0; at < text.size(); ++at) {
    if (matchAt(text, at, pattern) != std::string::npos) {
      return true;
    }
  }
  return false;
}

const std::string kMemoryRecord =
    "\n{\"pid\":1,\"name\":\"Memory\",\"ph\":\"C\",\"ts\": #,\"args\":{\"resident\":#,"
    "\"virtual\":#}},";
const std::string kSelfTrace =
    "\n{\"name\":\"TracingImpl::dumpBucket\",\"cat\":\"tracer\",\"ph\":\"X\",\"ts\":#,"
    "\"dur\":#,\"tid\":\"#\",\"pid\":1},";

bool isMemory(const std::string& text) {
  std::vector<std::string> numbers;
  return fullMatch(text, kMemoryRecord, &numbers) && numbers[1] != "0" && numbers[2] != "0";
}

class TracingCollectorTest : public testing::TracerTest {
 protected:
  std::shared_ptr<CaptureDelegate> addCapture() { return addDelegate<CaptureDelegate>(); }
};

TEST_F(TracingCollectorTest, StartWithoutDelegatesRefuses) {
  Tracing::start();
  EXPECT_FALSE(Tracing::enabled);
  const std::vector<testing::LogEntry> expected = {
      {LogLevel::Error,
       "[general] No tracing delegates attached. Used the TraceInspector to attach a "
       "delegate."}};
  EXPECT_EQ(logger_->entries(), expected);
  EXPECT_FALSE(Tracing::addDelegate(nullptr));
  Tracing::start();
  EXPECT_FALSE(Tracing::enabled);
}

TEST_F(TracingCollectorTest, SecondStartRefusesAndKeepsTracing) {
  auto capture = addCapture();
  Tracing::start();
  ASSERT_TRUE(Tracing::enabled);
  Tracing::start();
  EXPECT_TRUE(Tracing::enabled);
  Tracing::stop();
  EXPECT_FALSE(Tracing::enabled);

  EXPECT_EQ(errorLines(), std::vector<std::string>{"[general] Tracing already started."});
  // One writer ran: one start and one stop.
  const auto texts = capture->texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), kStarted), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), kStopped), 1);
}

TEST_F(TracingCollectorTest, StopWhenIdleDoesNothing) {
  auto capture = addCapture();
  Tracing::stop();
  Tracing::stop();
  EXPECT_TRUE(capture->texts().empty());
  EXPECT_TRUE(logger_->entries().empty());
}

TEST_F(TracingCollectorTest, TextsReachDelegatesInOrderWithExactRecordForms) {
  testing::ParkedThread named([] { setThreadName("X", -700); });
  testing::ParkedThread plain([] { setThreadName("Plain", 0); });
  const std::string x = tidText(named.id());
  const std::string p = tidText(plain.id());

  auto capture = addCapture();
  Tracing::start();
  // The writer names itself before its first delegate call; a stop before that would leave
  // its naming events unrecorded.
  capture->waitForText(kStarted);
  record('B', "Vesk", "Context::runScript");
  record('E', "Vesk", "Context::runScript");
  Tracing::stop();
  const std::vector<std::string> texts = capture->texts();
  ASSERT_GE(texts.size(), 6U);

  // Start, thread metadata, a memory record.
  EXPECT_EQ(texts[0], kStarted);
  const std::string& names = texts[1];
  EXPECT_NE(names.find("\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":\"" + x +
                       "\",\"args\":{\"name\":\"" + x +
                       ": X\"}},\n{\"name\":\"thread_sort_index\",\"ph\":\"M\",\"pid\":1,"
                       "\"tid\":\"" +
                       x + "\",\"args\":{\"sort_index\":-700}},"),
            std::string::npos)
      << names;
  EXPECT_NE(names.find("\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":\"" + p +
                       "\",\"args\":{\"name\":\"" + p + ": Plain\"}},"),
            std::string::npos)
      << names;
  EXPECT_EQ(names.find("\"tid\":\"" + p + "\",\"args\":{\"sort_index\""), std::string::npos);
  EXPECT_TRUE(isMemory(texts[2])) << texts[2];

  // The last pass: its memory record, then the live buckets, the self-trace record, the stop.
  ASSERT_EQ(texts.back(), kStopped);
  std::vector<std::string> selfTraceNumbers;
  const std::string& selfTrace = texts[texts.size() - 2];
  ASSERT_TRUE(fullMatch(selfTrace, kSelfTrace, &selfTraceNumbers)) << selfTrace;
  const std::string writer = selfTraceNumbers[2];
  size_t lastMemory = 0;
  for (size_t i = 3; i + 2 < texts.size(); ++i) {
    if (isMemory(texts[i])) {
      lastMemory = i;
    }
  }
  ASSERT_GT(lastMemory, 2U);
  bool sawMain = false;
  bool sawWriter = false;
  const std::string main = tidText(std::this_thread::get_id());
  for (size_t i = lastMemory + 1; i + 2 < texts.size(); ++i) {
    const std::string& text = texts[i];
    EXPECT_FALSE(isMemory(text));
    for (const std::string& line : records(text)) {
      EXPECT_EQ(line.front(), '{');
      EXPECT_EQ(line.back(), ',');
    }
    if (text.find("\"tid\":\"" + main + "\"") != std::string::npos) {
      sawMain = true;
      const std::string mainEvents =
          "\n{\"name\":\"Context::runScript\",\"cat\":\"Vesk\",\"ph\":\"B\",\"ts\":#,\"tid\":\"" +
          main +
          "\",\"pid\":1},\n{\"name\":\"Context::runScript\",\"cat\":\"Vesk\",\"ph\":\"E\","
          "\"ts\":#,\"tid\":\"" +
          main + "\",\"pid\":1},";
      EXPECT_TRUE(fullMatch(text, mainEvents)) << text;
    }
    // The writer names itself while tracing runs: two metadata events in its own bucket.
    if (text.find("\"tid\":\"" + writer + "\"") != std::string::npos) {
      sawWriter = true;
      EXPECT_NE(text.find("\"name\":\"thread_name\",\"cat\":\"meta\",\"ph\":\"M\""),
                std::string::npos);
      EXPECT_NE(text.find("\"args\":{\"name\":\"" + writer + ": ZAV Tracing Thread\"}},"),
                std::string::npos);
      EXPECT_NE(text.find("\"args\":{\"sort_index\":10000}},"), std::string::npos);
    }
  }
  EXPECT_TRUE(sawMain);
  EXPECT_TRUE(sawWriter);
  // The parked threads recorded nothing: their buckets give empty texts.
  EXPECT_NE(std::find(texts.begin() + lastMemory, texts.end(), std::string()), texts.end());
}

TEST_F(TracingCollectorTest, MemoryRecordForms) {
  EXPECT_EQ(TracingImpl::memoryRecord(-42, std::nullopt),
            "\n{\"pid\":1,\"name\":\"Memory\",\"ph\":\"C\",\"ts\": -42,\"args\":{}},");
  EXPECT_EQ(TracingImpl::memoryRecord(7, ostra::platform::ProcessMemory{4096, 8192}),
            "\n{\"pid\":1,\"name\":\"Memory\",\"ph\":\"C\",\"ts\": 7,\"args\":{\"resident\":4096,"
            "\"virtual\":8192}},");
}

// The writer calls every delegate with the tracer's lock held; a delegate added late gets no
// start call, a removed one nothing more.
TEST_F(TracingCollectorTest, DelegatesAddedOrRemovedWhileRunning) {
  auto early = addCapture();
  auto leaving = addCapture();
  Tracing::start();
  early->waitForText(kStarted);
  leaving->waitForText(kStarted);
  Tracing::removeDelegate(leaving);
  const size_t leftWith = leaving->texts().size();
  auto late = addCapture();
  Tracing::stop();

  EXPECT_EQ(leaving->texts().size(), leftWith);
  const auto lateTexts = late->texts();
  ASSERT_FALSE(lateTexts.empty());
  EXPECT_EQ(std::count(lateTexts.begin(), lateTexts.end(), kStarted), 0);
  EXPECT_EQ(lateTexts.back(), kStopped);
}

size_t countRecordsOf(const std::string& text, const std::string& tid) {
  size_t n = 0;
  for (const std::string& line : records(text)) {
    if (line.find("\"tid\":\"" + tid + "\"") != std::string::npos) {
      ++n;
    }
  }
  return n;
}

// 65,537 events on a thread that exits while tracing runs: the full bucket reaches the
// delegate as one text, the last event sits in slot 0 of a fresh bucket that the exiting
// thread hands over (once unregistered, the final flush no longer sees it).
TEST_F(TracingCollectorTest, FullBucketIsQueuedAndAnExitingThreadHandsOverTheRest) {
  auto capture = addCapture();
  Tracing::start();
  // Literal sizes: the test pins the bucket size rather than restating the constant.
  constexpr uint64_t kSlots = 65536;
  constexpr uint64_t kEvents = kSlots + 1;
  size_t nameless = 0;
  std::thread::id id;
  vesk_trace_event* first = nullptr;
  vesk_trace_event* overflow = nullptr;
  std::thread worker([&] {
    id = std::this_thread::get_id();
    for (uint64_t i = 0; i < kEvents; ++i) {
      vesk_trace_event* event = Tracing::allocEvent();
      ASSERT_NE(event, nullptr);
      if (i == 0) {
        first = event;
      }
      if (i == kSlots) {
        overflow = event;
        // The slot is fresh: all zero.
        EXPECT_EQ(event->name, nullptr);
        EXPECT_EQ(event->ts, 0U);
      }
      event->ts = i;
      event->ph = 'I';
      event->cat = "Logger";
      // Some slots stay nameless and are skipped by the writer.
      if (i % 4096 == 7) {
        ++nameless;
      } else {
        event->name = "Info";
      }
      if (i % 1000 == 0) {
        TraceEvent::setArgs(event, "message", std::string("line ") + std::to_string(i));
      }
      Tracing::commitEvent(event);
    }
  });
  worker.join();
  const std::string tid = tidText(id);
  EXPECT_NE(first, overflow);
  Tracing::stop();

  std::vector<size_t> perText;
  for (const std::string& text : capture->texts()) {
    if (const size_t n = countRecordsOf(text, tid); n > 0) {
      perText.push_back(n);
    }
  }
  EXPECT_EQ(perText, (std::vector<size_t>{kSlots - nameless, 1}));
}

// A bucket that fills while tracing is off is dropped with its events; only the slots of the
// fresh bucket after it reach the delegate.
TEST_F(TracingCollectorTest, BucketFilledWhileIdleIsDropped) {
  constexpr uint64_t kSlots = 65536;
  testing::ParkedThread filler([] {
    for (uint64_t i = 0; i <= kSlots; ++i) {
      vesk_trace_event* event = Tracing::allocEvent();
      ASSERT_NE(event, nullptr);
      event->ph = 'I';
      event->cat = "Logger";
      event->name = i < kSlots ? "dropped" : "kept";
      if (i % 1000 == 0) {
        // Owned text: the leak checker sees whether the dropped bucket freed it.
        TraceEvent::setArgs(event, "message", std::string("line ") + std::to_string(i));
      }
      Tracing::commitEvent(event);
    }
  });
  const std::string tid = tidText(filler.id());
  auto capture = addCapture();
  Tracing::start();
  Tracing::stop();

  std::vector<std::string> names;
  for (const std::string& text : capture->texts()) {
    for (const std::string& line : records(text)) {
      if (line.find("\"tid\":\"" + tid + "\"") != std::string::npos) {
        names.push_back(line.substr(0, line.find(",\"cat\"")));
      }
    }
  }
  EXPECT_EQ(names, std::vector<std::string>{"{\"name\":\"kept\""});
}

TEST_F(TracingCollectorTest, LiveEventsAreWrittenOnceAndAFreshBucketFollows) {
  auto capture = addCapture();
  const std::string main = tidText(std::this_thread::get_id());
  Tracing::start();
  record('B', "Vesk", "first-session");
  Tracing::stop();
  // After the stop this thread's bucket is consumed; tracing is off, so nothing records.
  record('B', "Vesk", "while-stopped");
  Tracing::start();
  record('E', "Vesk", "second-session");
  Tracing::stop();

  std::string all;
  for (const std::string& text : capture->texts()) {
    all += text;
  }
  auto occurrences = [&](const std::string& needle) {
    size_t n = 0;
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(occurrences("\"name\":\"first-session\""), 1U);
  EXPECT_EQ(occurrences("\"name\":\"second-session\""), 1U);
  EXPECT_EQ(occurrences("while-stopped"), 0U);
  const auto texts = capture->texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), kStarted), 2);
}

TEST_F(TracingCollectorTest, NamingWhileTracingRecordsMetadataEvents) {
  auto capture = addCapture();
  Tracing::start();
  std::string tid;
  std::thread([&] {
    tid = tidText(std::this_thread::get_id());
    setThreadName("Renamed \"one\"", 3);
  }).join();
  Tracing::stop();
  std::string all;
  for (const std::string& text : capture->texts()) {
    all += text;
  }
  const std::string expected =
      "\n{\"name\":\"thread_name\",\"cat\":\"meta\",\"ph\":\"M\",\"ts\":#,\"tid\":\"" + tid +
      "\",\"pid\":1,\"args\":{\"name\":\"" + tid +
      ": Renamed \\\"one\\\"\"}},\n{\"name\":\"thread_sort_index\",\"cat\":\"meta\","
      "\"ph\":\"M\",\"ts\":#,\"tid\":\"" +
      tid + "\",\"pid\":1,\"args\":{\"sort_index\":3}},";
  EXPECT_TRUE(contains(all, expected)) << all;
}

TEST(TracingThreadState, IsMadeOnFirstUseAndNamed) {
  std::thread([] {
    TracingThreadImpl* state = TracingThreadImpl::threadInstance();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(TracingThreadImpl::threadInstance(), state);
    EXPECT_EQ(state->threadName(), "");
    EXPECT_EQ(state->tracingOrder(), 0);
    ASSERT_NE(state->bucket(), nullptr);
    EXPECT_EQ(state->bucket()->count.load(), 0U);
    EXPECT_EQ(state->bucket()->threadId, std::this_thread::get_id());
    TracingBucket* live = state->bucket();
    state->reset();
    EXPECT_EQ(live->count.load(), 65538U);
    EXPECT_EQ(state->bucket(), nullptr);
    // A consumed bucket is replaced on the next allocation, tracing on or off.
    vesk_trace_event* event = state->allocEvent();
    ASSERT_NE(state->bucket(), nullptr);
    EXPECT_EQ(event, &state->bucket()->events[0]);
  }).join();
}

// Made before the thread's tracing state, so destroyed after it at thread exit.
struct LateExitProbe {
  std::atomic<int>* seen;
  ~LateExitProbe() {
    vesk_trace_event* event = Tracing::allocEvent();
    Tracing::commitEvent(event);
    Tracing::setThreadName("too late", 1);
    seen->store(event == nullptr ? 1 : 2);
  }
};

TEST(TracingThreadState, CallsAfterTheStateIsGoneFindNothing) {
  std::atomic<int> seen{0};
  std::thread([&seen] {
    thread_local LateExitProbe probe{nullptr};
    probe.seen = &seen;
    ASSERT_NE(Tracing::allocEvent(), nullptr);
  }).join();
  EXPECT_EQ(seen.load(), 1);
}

}  // namespace
}  // namespace vesk::utils
