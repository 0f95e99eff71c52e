#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/diagnostics/Tracing.h"
#include "support/diagnostics/TracingBucket.h"
#include "support/diagnostics/TracingDelegate.h"
#include "support/diagnostics/TracingThreadImpl.h"

namespace {

using vesk::utils::Tracing;
using vesk::utils::TracingBucket;
using vesk::utils::TracingThreadImpl;

class DiscardDelegate : public vesk::utils::TracingDelegate {
 public:
  void didReceiveTracingData(const std::string& data) override {
    benchmark::DoNotOptimize(data.size());
  }
  void didStartTracing() override {}
  void didStopTracing() override {}
};

uint64_t nowMicros() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count() /
                               1000);
}

// A trace site as the library writes them; the time stamp source is a parameter so that the
// slot's own cost can be told apart from the clock's.
template <uint64_t (*Clock)()>
inline void traceSite() {
  if (Tracing::enabled) {
    if (vesk_trace_event* event = Tracing::allocEvent()) {
      event->ts = Clock();
      event->ph = 'B';
      event->cat = "Vesk";
      event->name = "Context::runScript";
      Tracing::commitEvent(event);
    }
  }
}

uint64_t fixedTime() {
  return 42;
}

void BM_TraceSiteTracingOff(benchmark::State& state) {
  Tracing::stop();
  for (auto _ : state) {
    traceSite<nowMicros>();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TraceSiteTracingOff);

// What every site adds for its time stamp.
void BM_SteadyClockMicros(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(nowMicros());
  }
}
BENCHMARK(BM_SteadyClockMicros);

class TracingOn {
 public:
  TracingOn() : delegate_(std::make_shared<DiscardDelegate>()) {
    Tracing::addDelegate(delegate_);
    Tracing::start();
  }
  ~TracingOn() {
    Tracing::stop();
    Tracing::removeDelegate(delegate_);
  }

 private:
  std::shared_ptr<DiscardDelegate> delegate_;
};

// One slot filled and committed while the bucket has room; the swap of a full bucket (one
// lock and a fresh 65,536-slot bucket) is kept out of the timing.
template <uint64_t (*Clock)()>
void BM_TraceSiteTracingOn(benchmark::State& state) {
  TracingOn tracing;
  TracingThreadImpl* thread = TracingThreadImpl::threadInstance();
  for (auto _ : state) {
    const TracingBucket* bucket = thread->bucket();
    if (bucket == nullptr ||
        bucket->count.load(std::memory_order_relaxed) >= TracingBucket::kCapacity) {
      state.PauseTiming();
      traceSite<Clock>();
      state.ResumeTiming();
      continue;
    }
    traceSite<Clock>();
    benchmark::ClobberMemory();
  }
}
BENCHMARK_TEMPLATE(BM_TraceSiteTracingOn, fixedTime)->Name("BM_TraceSlotTracingOn");
BENCHMARK_TEMPLATE(BM_TraceSiteTracingOn, nowMicros)->Name("BM_TraceSiteTracingOn");

// The same site with the bucket swaps included, amortised over 65,536 events each.
void BM_TraceSiteTracingOnWithSwaps(benchmark::State& state) {
  TracingOn tracing;
  for (auto _ : state) {
    traceSite<nowMicros>();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TraceSiteTracingOnWithSwaps);

}  // namespace

BENCHMARK_MAIN();
