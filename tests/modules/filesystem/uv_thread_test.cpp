// The process's libuv loop thread: queuing, order, libuv requests and stopping.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "modules/filesystem/UVThread.h"
#include "support/diagnostics/TracingThreadImpl.h"
#include "support/diagnostics/ZavAssert.h"
#include "tests/common/task_test_support.h"

namespace vesk::ostra {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using threading::testing::Journal;

// sync returns only after its task has run, so the task may write to a local by reference.
std::thread::id loopThreadId(UVThread& thread) {
  std::thread::id id;
  thread.sync([&id](const UVThread&) { id = std::this_thread::get_id(); });
  return id;
}

// Counts down on any thread; waiting needs no clock.
class Countdown {
 public:
  // The count must be positive and match the number of done calls: waiters look for exactly zero,
  // so one call too many would leave a later wait blocked.
  explicit Countdown(int count) : count_(count) {}
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) {
      // Notifying under the lock keeps a waiter from returning, and perhaps destroying this
      // object, while notify_all is still at work.
      zero_.notify_all();
    }
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate also covers a count that reached zero before wait was called.
    zero_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  int count_;
};

// Holds the loop thread inside one task until opened, so that tasks queued meanwhile are
// gathered by a single wake-up.
class LoopBlocker {
 public:
  // Returns once the loop thread is inside the task, so anything queued afterwards has to wait for
  // a later batch. The task uses this object, so open must be called, and the loop thread must
  // have left the gate, before the blocker is destroyed.
  explicit LoopBlocker(UVThread& thread) {
    thread.async([this](const UVThread&) {
      entered_.done();
      gate_.wait();
    });
    entered_.wait();
  }
  void open() { gate_.done(); }

 private:
  Countdown entered_{1};
  Countdown gate_{1};
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "uvthread-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so it needs a writable buffer, and returns that
    // same buffer, which is copied into path_.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::filesystem::path file(const std::string& name, const std::string& content) const {
    const std::filesystem::path path = path_ / name;
    // The temporary stream is destroyed at the end of the statement, so the content is flushed and
    // the file closed before its path is handed out.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

 private:
  std::filesystem::path path_;
};

TEST(UVThread, ConcurrentFirstCallsShareOneThread) {
  constexpr int kCallers = 8;
  std::latch start(kCallers);
  std::vector<UVThread*> seen(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      // The latch lets all the callers go at once, so that their calls to instance overlap.
      start.arrive_and_wait();
      // Each thread writes its own element, so no lock is needed, and the joins make the results
      // visible.
      seen[i] = UVThread::instance().get();
    });
  }
  for (auto& caller : callers) {
    caller.join();
  }
  ASSERT_NE(seen[0], nullptr);
  for (UVThread* thread : seen) {
    EXPECT_EQ(thread, seen[0]);
  }
  EXPECT_NE(loopThreadId(*UVThread::instance()), std::this_thread::get_id());
}

TEST(UVThread, TasksFromManyThreadsRunOnceEachOnTheLoopThread) {
  constexpr int kPosters = 8;
  constexpr int kTasksEach = 2000;
  UVThread& thread = *UVThread::instance();
  const std::thread::id loopId = loopThreadId(thread);
  // Written only on the loop thread; read here after the countdown.
  std::vector<int> runs(kPosters * kTasksEach, 0);
  int offLoop = 0;
  Countdown remaining(kPosters * kTasksEach);
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kTasksEach; ++i) {
        // slot is copied into the task because i moves on before the task runs. Poster 3's task 5
        // gets 3 * 2000 + 5 = 6005, and no two tasks share a slot.
        thread.async([&, slot = p * kTasksEach + i](const UVThread&) {
          ++runs[slot];
          offLoop += std::this_thread::get_id() != loopId ? 1 : 0;
          // Comes last, so that the Countdown's mutex makes the writes above visible to the
          // waiting test.
          remaining.done();
        });
      }
    });
  }
  for (auto& poster : posters) {
    poster.join();
  }
  remaining.wait();
  EXPECT_EQ(offLoop, 0);
  // Counting the slots that equal exactly 1 catches a task run twice as well as a lost one.
  EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), kPosters * kTasksEach);
}

TEST(UVThread, OneWakeUpRunsItsTasksNewestFirst) {
  auto thread = UVThread::create();
  Journal journal;
  LoopBlocker blocker(*thread);
  for (const char* name : {"first", "second", "third"}) {
    thread->async([&journal, name](const UVThread&) { journal.add(name); });
  }
  blocker.open();
  // Whether or not the stop joins the same batch, the three tasks must have run when terminate
  // returns, so the journal is complete.
  thread->terminate();
  EXPECT_THAT(journal.entries(), ElementsAre("third", "second", "first"));
}

TEST(UVThread, TaskQueuedByATaskRunsAfterTheRestOfItsBatch) {
  auto thread = UVThread::create();
  Journal journal;
  Countdown nestedRan(1);
  LoopBlocker blocker(*thread);
  thread->async([&journal](const UVThread&) { journal.add("older"); });
  thread->async([&](const UVThread&) {
    journal.add("newer");
    // Queued while a batch is being run, so it belongs to the next one and cannot jump ahead of
    // "older", although newer tasks go first within a batch.
    thread->async([&](const UVThread&) {
      journal.add("nested");
      nestedRan.done();
    });
  });
  blocker.open();
  // The nested task refers to locals of this test, so the test must not end before it has run.
  nestedRan.wait();
  EXPECT_THAT(journal.entries(), ElementsAre("newer", "older", "nested"));
}

TEST(UVThread, FsRequestStartedByATaskCompletesOnTheLoopThread) {
  TempDir dir;
  const std::string path = dir.file("five", "12345").string();
  UVThread& thread = *UVThread::instance();
  const std::thread::id loopId = loopThreadId(thread);

  struct Stat {
    uv_fs_t request{};
    Countdown done{1};
    std::thread::id completedOn;
    // Starts at a value that a successful stat does not give, so a 0 shows that the callback ran.
    int64_t result = 1;
    uint64_t size = 0;
  } stat;
  thread.async([&](const UVThread& self) {
    // libuv takes a plain function pointer, so the callback cannot capture; it reaches the struct
    // through the request's data pointer.
    uv_req_set_data(reinterpret_cast<uv_req_t*>(&stat.request), &stat);
    const int status = uv_fs_stat(self.loop(), &stat.request, path.c_str(), [](uv_fs_t* req) {
      auto* s = static_cast<Stat*>(uv_req_get_data(reinterpret_cast<uv_req_t*>(req)));
      s->completedOn = std::this_thread::get_id();
      s->result = uv_fs_get_result(req);
      s->size = uv_fs_get_statbuf(req)->st_size;
      uv_fs_req_cleanup(req);
      // Must be the last step: the test may now return and destroy the struct that holds the
      // request.
      s->done.done();
    });
    ASSERT_EQ(status, 0);
  });
  stat.done.wait();
  EXPECT_EQ(stat.completedOn, loopId);
  EXPECT_EQ(stat.result, 0);
  EXPECT_EQ(stat.size, 5U);
}

TEST(UVThread, NamesItsThreadForTracing) {
  std::string name;
  int order = 0;
  std::thread::id id;
  UVThread::instance()->sync([&](const UVThread&) {
    // Read inside a task because threadInstance answers for the thread that calls it.
    const utils::TracingThreadImpl* state = utils::TracingThreadImpl::threadInstance();
    name = state->threadName();
    order = state->tracingOrder();
    id = std::this_thread::get_id();
  });
  std::ostringstream expected;
  // The name starts with the thread id in its stream form, so the expected text is built with a
  // stream as well.
  expected << id << ": LibUV Loop Thread";
  EXPECT_EQ(name, expected.str());
  EXPECT_EQ(order, -700);
}

// A read from an empty pipe stays in flight on a worker thread until the test writes.
struct PipeRead {
  int fds[2] = {-1, -1};
  uv_fs_t request{};
  char byte = 0;
  Journal* journal = nullptr;
  std::thread::id completedOn;

  PipeRead() { EXPECT_EQ(pipe(fds), 0); }
  ~PipeRead() {
    // libuv must be done with the read before this runs, since its worker uses the descriptor and
    // its callback this object.
    close(fds[0]);
    close(fds[1]);
  }
  void start(const UVThread& thread) {
    uv_req_set_data(reinterpret_cast<uv_req_t*>(&request), this);
    uv_buf_t buffer = uv_buf_init(&byte, 1);
    // Offset -1 means the current position, which a pipe needs because it cannot seek. libuv
    // copies the buffer descriptor, so that may be local, but byte and request must live until the
    // callback.
    ASSERT_EQ(uv_fs_read(thread.loop(), &request, fds[0], &buffer, 1, -1,
                         [](uv_fs_t* req) {
                           auto* self = static_cast<PipeRead*>(
                               uv_req_get_data(reinterpret_cast<uv_req_t*>(req)));
                           self->completedOn = std::this_thread::get_id();
                           self->journal->add("read " + std::to_string(uv_fs_get_result(req)));
                           uv_fs_req_cleanup(req);
                         }),
              0);
  }
};

TEST(UVThread, TerminateWaitsForRequestsInFlight) {
  auto thread = UVThread::create();
  const std::thread::id loopId = loopThreadId(*thread);
  Journal journal;
  PipeRead read;
  read.journal = &journal;
  // With sync the read has been submitted before the stopper thread starts.
  thread->sync([&read](const UVThread& self) { read.start(self); });

  // terminate blocks until the read completes, and the read needs this thread to write, so the
  // stop gets a thread of its own.
  std::thread stopper([&] {
    thread->terminate();
    journal.add("terminated");
  });
  // Once the loop has stopped taking tasks, the stop task has run; the read is still
  // blocked on its worker thread.
  bool stopped = false;
  // Polls with empty tasks: sync runs them until the stop has taken effect and throws from then
  // on.
  while (!stopped) {
    try {
      thread->sync([](const UVThread&) {});
    } catch (const std::logic_error&) {
      stopped = true;
    }
  }
  // Neither entry is there yet: the read is blocked, and terminate is still waiting for it.
  EXPECT_TRUE(journal.entries().empty());
  ASSERT_EQ(write(read.fds[1], "x", 1), 1);
  stopper.join();
  // The result of a read is its byte count, hence "read 1", and its callback must come before
  // terminate returns.
  EXPECT_THAT(journal.entries(), ElementsAre("read 1", "terminated"));
  EXPECT_EQ(read.completedOn, loopId);
  EXPECT_EQ(read.byte, 'x');
  EXPECT_EQ(thread->loop(), nullptr);
}

TEST(UVThread, RequestStartedBesideTheStopTaskStillCompletes) {
  TempDir dir;
  const std::string path = dir.file("f", "abc").string();
  auto thread = UVThread::create();
  Journal journal;
  uv_fs_t request{};
  uv_req_set_data(reinterpret_cast<uv_req_t*>(&request), &journal);
  thread->async([&](const UVThread& self) {
    journal.add("task");
    ASSERT_EQ(uv_fs_stat(self.loop(), &request, path.c_str(),
                         [](uv_fs_t* req) {
                           static_cast<Journal*>(uv_req_get_data(reinterpret_cast<uv_req_t*>(req)))
                               ->add("stat " + std::to_string(uv_fs_get_result(req)));
                           uv_fs_req_cleanup(req);
                         }),
              0);
  });
  // Called without waiting for the task, so both may land in one batch, where the newer stop goes
  // first. The request then starts after the stop task and must still complete before terminate
  // returns.
  thread->terminate();
  EXPECT_THAT(journal.entries(), ElementsAre("task", "stat 0"));
}

TEST(UVThread, AfterTerminateNothingRuns) {
  auto thread = UVThread::create();
  thread->terminate();
  // A second stop must return without harm.
  thread->terminate();

  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  bool ran = false;
  // The task now holds the only strong reference, so the weak pointer expires when the task is
  // destroyed.
  thread->async([&ran, token = std::move(token)](const UVThread&) { ran = true; });
  EXPECT_TRUE(watch.expired()) << "a refused task is destroyed at once";
  EXPECT_FALSE(ran);
  // async drops a refused task silently, whereas sync throws, so its caller cannot take a return
  // as proof that the task ran.
  EXPECT_THROW(thread->sync([&ran](const UVThread&) { ran = true; }), std::logic_error);
  EXPECT_FALSE(ran);
}

// Posting threads race the stop: the stop task closes the wake-up handle and the
// loop frees it, so a wake-up send still under way then would touch freed memory
// (ASan) or a closed descriptor. Every task either runs or is refused, and none is
// lost or kept.
TEST(UVThread, PostsRacingTerminateRunOrAreRefusedEachOnce) {
  constexpr int kRounds = 20;
  constexpr int kPosters = 4;
  constexpr int kTasksEach = 2000;
  for (int round = 0; round < kRounds; ++round) {
    auto thread = UVThread::create();
    std::atomic<int> ran{0};
    std::atomic<int> destroyed{0};
    // The extra place is for this thread, so that terminate starts together with the posters.
    std::latch start(kPosters + 1);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kTasksEach; ++i) {
          // The deleter counts destroyed tasks, whether they ran or were refused.
          std::shared_ptr<int> token(new int(0), [&destroyed](int* value) {
            delete value;
            ++destroyed;
          });
          thread->async([&ran, token = std::move(token)](const UVThread&) { ++ran; });
        }
      });
    }
    start.arrive_and_wait();
    thread->terminate();
    for (auto& poster : posters) {
      poster.join();
    }
    // Checked after terminate and the joins, when neither the loop nor a poster may still hold a
    // task: 4 * 2000 = 8000 in each round. How many of them ran depends on the race, so that
    // number only has an upper bound.
    ASSERT_EQ(destroyed.load(), kPosters * kTasksEach) << "round " << round;
    ASSERT_LE(ran.load(), kPosters * kTasksEach);
  }
}

TEST(UVThread, AThrowingTaskIsReportedAndTheBatchGoesOn) {
  auto reports = std::make_shared<utils::ZavMessageMock>();
  // Installed before the thread exists, so that reports made on the loop thread reach the mock.
  utils::ZavMessageScope scope(reports);
  auto thread = UVThread::create();
  Journal journal;
  LoopBlocker blocker(*thread);
  // Queued first, so it runs after the throwing task of the same batch.
  thread->async([&journal](const UVThread&) { journal.add("older"); });
  thread->async([](const UVThread&) { throw std::runtime_error("task failed"); });
  blocker.open();
  // sync returns even though its task throws.
  thread->sync([](const UVThread&) { throw std::runtime_error("sync failed"); });
  thread->terminate();
  EXPECT_THAT(journal.entries(), ElementsAre("older"));
  // The sync task may join the batch of the other two, and then runs first.
  EXPECT_THAT(reports->messages(),
              UnorderedElementsAre(HasSubstr("task failed"), HasSubstr("sync failed")));
}

// The iterator's own descriptor is counted too, but equally in each call, so comparing two results
// stays exact.
int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TEST(UVThread, UnstartedThreadReleasesItsLoop) {
  // libuv opens a few process-wide descriptors with its first loop; keep them out.
  { const UVThread warmUp; }
  const int before = openDescriptors();
  bool ran = false;
  {
    // Constructing the object directly, rather than through create, gives it a loop but no running
    // thread.
    auto thread = std::make_shared<UVThread>();
    EXPECT_NE(thread->loop(), nullptr);
    EXPECT_GT(openDescriptors(), before);
    // With no thread to run it, the task stays queued and is discarded with the object.
    thread->async([&ran](const UVThread&) { ran = true; });
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace vesk::ostra
