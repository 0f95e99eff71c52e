#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/CpuTicks.h"
#include "support/diagnostics/TraceClock.h"
#include "support/diagnostics/TraceSite.h"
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

// The stamp the sites took before the trace clock: steady_clock read at every site.
uint64_t steadyMicros() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count() /
                               1000);
}

// The library's own stamp, as every site takes it.
uint64_t traceMicros() {
  return Tracing::timestamp();
}

const char* clockLabel() {
  return vesk::utils::TraceClock::usesCpuTicks() ? "cpu ticks" : "steady_clock";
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
    traceSite<traceMicros>();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TraceSiteTracingOff);

// What every site adds for its time stamp: the library's stamp, and steady_clock beside it.
void BM_TraceClockMicros(benchmark::State& state) {
  state.SetLabel(clockLabel());
  for (auto _ : state) {
    benchmark::DoNotOptimize(traceMicros());
  }
}
BENCHMARK(BM_TraceClockMicros);

// The counter reads beneath the library's stamp: the one it takes (after earlier work), and,
// for comparison only, an unordered read, which the stamp does not use because such a read can
// run microseconds ahead of the load that saw another thread's hand-off.
void BM_CounterReadOrdered(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(ostra::platform::readCpuTicks());
  }
}
BENCHMARK(BM_CounterReadOrdered);

#if defined(__x86_64__) || defined(__i386__)
void BM_CounterReadUnordered(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(__rdtsc());
  }
}
BENCHMARK(BM_CounterReadUnordered);
#endif

void BM_SteadyClockMicros(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(steadyMicros());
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
template <typename Site>
void timeSiteWithoutSwaps(benchmark::State& state, Site site) {
  TracingOn tracing;
  TracingThreadImpl* thread = TracingThreadImpl::threadInstance();
  for (auto _ : state) {
    const TracingBucket* bucket = thread->bucket();
    if (bucket == nullptr ||
        bucket->count.load(std::memory_order_relaxed) >= TracingBucket::kCapacity) {
      state.PauseTiming();
      site();
      state.ResumeTiming();
      continue;
    }
    site();
    benchmark::ClobberMemory();
  }
}

template <uint64_t (*Clock)()>
void BM_TraceSiteTracingOn(benchmark::State& state) {
  if (Clock == traceMicros) {
    state.SetLabel(clockLabel());
  }
  timeSiteWithoutSwaps(state, [] { traceSite<Clock>(); });
}
BENCHMARK_TEMPLATE(BM_TraceSiteTracingOn, fixedTime)->Name("BM_TraceSlotTracingOn");
// The figure of the trace site: one event recorded with its time stamp.
BENCHMARK_TEMPLATE(BM_TraceSiteTracingOn, traceMicros)->Name("BM_TraceSiteTracingOn");
// The same site stamped from steady_clock, as before the trace clock.
BENCHMARK_TEMPLATE(BM_TraceSiteTracingOn, steadyMicros)->Name("BM_TraceSiteSteadyClockTracingOn");

// A site of the library itself (TraceSite.h), with the same bucket swaps kept out.
void BM_LibraryTraceSiteTracingOn(benchmark::State& state) {
  state.SetLabel(clockLabel());
  timeSiteWithoutSwaps(state, [] { vesk::utils::traceInstant("Vesk", "Context::runScript"); });
}
BENCHMARK(BM_LibraryTraceSiteTracingOn);

// The same site with the bucket swaps included, amortised over 65,536 events each.
void BM_TraceSiteTracingOnWithSwaps(benchmark::State& state) {
  TracingOn tracing;
  for (auto _ : state) {
    traceSite<traceMicros>();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TraceSiteTracingOnWithSwaps);

}  // namespace

BENCHMARK_MAIN();
