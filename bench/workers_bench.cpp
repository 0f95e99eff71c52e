// Throughput (tasks per second from 1 and 8 producers) and the latency of one posted
// task, for the worker queue and the worker pool, each against a plain queue of
// std::thread and std::condition_variable with as many consumer threads, and against
// the same queue holding heap-allocated tasks. The ratios are printed after the table,
// from the medians when run with --benchmark_repetitions=N (advisable on a busy
// machine).

#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/tasks/WorkerPool.h"
#include "support/tasks/WorkerThread.h"

namespace {

using vesk::threading::PoolTask;
using vesk::threading::WorkerPool;
using vesk::threading::WorkerPoolThread;
using vesk::threading::WorkerThread;

constexpr int kPoolThreads = 4;
constexpr int kTasksPerIteration = 40000;

// A task on the heap, as the framework's queues take them: the second reference, which
// tells the cost of the queue from the cost of that allocation.
struct HeapTask {
  virtual ~HeapTask() = default;
  virtual void run() = 0;
};

template <typename F>
struct HeapTaskOf final : HeapTask {
  explicit HeapTaskOf(F f) : f(std::move(f)) {}
  void run() override { f(); }
  F f;
};

inline void runTask(std::function<void()>& task) {
  task();
}
inline void runTask(std::unique_ptr<HeapTask>& task) {
  task->run();
}

// The reference: one locked deque, consumers woken one at a time.
template <typename Task>
class ReferenceQueue {
 public:
  explicit ReferenceQueue(int consumers) {
    for (int i = 0; i < consumers; ++i) {
      threads_.emplace_back([this] { consume(); });
    }
  }
  ~ReferenceQueue() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    condition_.notify_all();
    for (auto& thread : threads_) {
      thread.join();
    }
  }

  void post(Task task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    condition_.notify_one();
  }

 private:
  void consume() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        condition_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) {
          return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      runTask(task);
    }
  }

  std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

template <typename F>
class CallablePoolTask final : public PoolTask {
 public:
  explicit CallablePoolTask(F f) : f_(std::move(f)) {}
  void run(WorkerPoolThread*) override { f_(); }

 private:
  F f_;
};

struct WorkerQueueTarget {
  template <typename F>
  void post(F f) {
    worker.taskQueue()->async(std::move(f));
  }
  WorkerThread worker;
};

struct WorkerPoolTarget {
  WorkerPoolTarget() { pool->start(kPoolThreads); }
  ~WorkerPoolTarget() { pool->join(); }
  template <typename F>
  void post(F f) {
    pool->enqueue(std::make_unique<CallablePoolTask<F>>(std::move(f)));
  }
  std::shared_ptr<WorkerPool> pool = std::make_shared<WorkerPool>();
};

template <int Consumers>
struct ReferenceTarget {
  template <typename F>
  void post(F f) {
    queue.post(std::move(f));
  }
  ReferenceQueue<std::function<void()>> queue{Consumers};
};

template <int Consumers>
struct HeapReferenceTarget {
  template <typename F>
  void post(F f) {
    queue.post(std::make_unique<HeapTaskOf<F>>(std::move(f)));
  }
  ReferenceQueue<std::unique_ptr<HeapTask>> queue{Consumers};
};

// Long-lived producer threads, as a program's own threads would be: each round, every
// producer posts its share once.
class Producers {
 public:
  template <typename Post>
  Producers(int count, Post post) : start_(count + 1) {
    for (int p = 0; p < count; ++p) {
      threads_.emplace_back([this, post] {
        for (;;) {
          start_.arrive_and_wait();
          if (stopping_.load()) {
            return;
          }
          post();
        }
      });
    }
  }
  ~Producers() {
    stopping_.store(true);
    start_.arrive_and_wait();
    for (auto& thread : threads_) {
      thread.join();
    }
  }

  void startRound() { start_.arrive_and_wait(); }

 private:
  std::barrier<> start_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

// Each iteration: the producers post kTasksPerIteration tasks between them, and the
// iteration ends when the last has run.
template <typename Target>
void BM_Throughput(benchmark::State& state) {
  const int producerCount = static_cast<int>(state.range(0));
  Target target;
  // On a line of its own: every task writes it, and beside a small target (a worker
  // thread is a pointer and a thread) it would make each post's read of the target miss.
  alignas(64) std::atomic<int> remaining{0};
  Producers producers(producerCount, [&, share = kTasksPerIteration / producerCount] {
    for (int i = 0; i < share; ++i) {
      target.post([&remaining] {
        if (remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
          remaining.notify_one();
        }
      });
    }
  });
  for (auto _ : state) {
    remaining.store(kTasksPerIteration);
    producers.startRound();
    for (int left = remaining.load(); left != 0; left = remaining.load()) {
      remaining.wait(left);
    }
  }
  state.SetItemsProcessed(state.iterations() * kTasksPerIteration);
}

// One task posted to an idle target, until it has run.
template <typename Target>
void BM_Latency(benchmark::State& state) {
  Target target;
  std::atomic<int> done{0};
  for (auto _ : state) {
    done.store(0);
    target.post([&done] {
      done.store(1);
      done.notify_one();
    });
    done.wait(0);
  }
}

// Keeps what the ratios need while the console shows the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions, the median of each; without, the one run.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (run.error_occurred || !(median || single)) {
        continue;
      }
      Result& result = results_[run.run_name.function_name + "/" + run.run_name.args];
      const auto items = run.counters.find("items_per_second");
      result.itemsPerSecond = items != run.counters.end() ? items->second.value : 0;
      result.nsPerIteration = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printRatios() {
    for (const char* reference : {"Reference", "HeapReference"}) {
      std::printf("\nAgainst the %s with as many threads:\n",
                  std::string(reference) == "Reference"
                      ? "plain reference (std::function, small callables kept inline)"
                      : "reference that allocates each task on the heap too");
      for (const char* target : {"WorkerQueue", "WorkerPool"}) {
        printRatios(target, reference);
      }
    }
  }

 private:
  void printRatios(const std::string& target, const std::string& reference) {
    for (const char* producers : {"1", "8"}) {
      const std::string suffix = std::string("/") + producers;
      const double ours = results_["throughput/" + target + suffix].itemsPerSecond;
      const double theirs = results_["throughput/" + target + reference + suffix].itemsPerSecond;
      std::printf("  %-11s throughput from %s producer(s): %.2fx\n", target.c_str(), producers,
                  theirs > 0 ? ours / theirs : 0.0);
    }
    const double ours = results_["latency/" + target + "/"].nsPerIteration;
    const double theirs = results_["latency/" + target + reference + "/"].nsPerIteration;
    std::printf("  %-11s latency: %.0f ns against %.0f ns (%.2fx the time)\n", target.c_str(), ours,
                theirs, theirs > 0 ? ours / theirs : 0.0);
  }

  struct Result {
    double itemsPerSecond = 0;
    double nsPerIteration = 0;
  };
  std::map<std::string, Result> results_;
};

template <typename Target>
void registerTarget(const std::string& name) {
  for (int producers : {1, 8}) {
    benchmark::RegisterBenchmark(("throughput/" + name).c_str(), BM_Throughput<Target>)
        ->Arg(producers)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark(("latency/" + name).c_str(), BM_Latency<Target>)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  registerTarget<WorkerQueueTarget>("WorkerQueue");
  registerTarget<ReferenceTarget<1>>("WorkerQueueReference");
  registerTarget<HeapReferenceTarget<1>>("WorkerQueueHeapReference");
  registerTarget<WorkerPoolTarget>("WorkerPool");
  registerTarget<ReferenceTarget<kPoolThreads>>("WorkerPoolReference");
  registerTarget<HeapReferenceTarget<kPoolThreads>>("WorkerPoolHeapReference");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
