/*
 * Measures what a log call costs its caller, first for a task queue line with no backend installed
 * here, then for general lines sent through Logger to a backend that discards them. The backend is
 * shared Logger state, so a fixture installs it before each run and takes it out afterwards,
 * outside the timed loop.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "support/diagnostics/Logger.h"
#include "support/diagnostics/LoggerBackend.h"

namespace {

using vesk::utils::Logger;
using vesk::utils::LoggerBackend;
using vesk::utils::LogLevel;

class NullBackend : public LoggerBackend {
 public:
  void logMessage(LogLevel, const std::string& line) override {
    benchmark::DoNotOptimize(line.data());
  }
};

struct Fence {};

void BM_DisabledTaskQueueLine(benchmark::State& state) {
  Fence fence;
  Fence* pointer = &fence;
  for (auto _ : state) {
    // Makes the compiler treat the pointer as used on each pass, so work on it is not simply
    // dropped.
    benchmark::DoNotOptimize(pointer);
    vesk::threading::log::task_queue::logWithLevel(LogLevel::Info, "Fence::updateStatus", pointer,
                                                   1);
  }
}
BENCHMARK(BM_DisabledTaskQueueLine);

// Each general line is formatted in full and handed to a backend that drops it.
class GeneralIntoNullBackend : public benchmark::Fixture {
 public:
  void SetUp(benchmark::State&) override {
    Logger::setLoggerBackend(std::make_shared<NullBackend>());
  }
  void TearDown(benchmark::State&) override { Logger::setLoggerBackend(nullptr); }
};

BENCHMARK_F(GeneralIntoNullBackend, PointerLine)(benchmark::State& state) {
  Fence fence;
  Fence* pointer = &fence;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pointer);
    Logger::logWithLevel(LogLevel::Error, "No async handler for JavaScript context", pointer);
  }
}

BENCHMARK_F(GeneralIntoNullBackend, StringLine)(benchmark::State& state) {
  // Built once outside the loop, so the string's own allocation is not counted in the cost of the
  // line.
  const std::string name = "zav://zav-internal/krel_promise.js";
  for (auto _ : state) {
    Logger::logWithLevel(LogLevel::Verbose, "Code cache was rejected for", name);
  }
}

}  // namespace

BENCHMARK_MAIN();
