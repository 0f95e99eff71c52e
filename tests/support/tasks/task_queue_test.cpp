/*
 * Exercises task queues and the tasks they run. The queue tests cover how a queue becomes a
 * thread's current one, what a promise-only queue does with work it cannot run, and how a
 * controller picks its queue. Current-queue state belongs to a thread, so tests that touch it run
 * their body on a fresh thread and start with no queue. The task tests feed throwing callables
 * through execute() and compare what reaches the error reporter, which a scope object replaces for
 * a while. They also check that a task's autoreleased objects go when it ends, even if reporting
 * itself fails.
 */
#include "support/tasks/TaskQueue.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "platform/Exception.h"
#include "platform/ObjectRuntime.h"
#include "platform/PlatformString.h"
#include "support/diagnostics/ZavAssert.h"
#include "support/tasks/PromiseHostQueue.h"
#include "support/tasks/RunLoopQueue.h"
#include "support/tasks/ThreadController.h"
#include "tests/common/task_test_support.h"

namespace vesk::threading {
namespace {

using testing::onFreshThread;

// The counter is borrowed, so the int must outlive the task.
class CountingTask : public BaseTask {
 public:
  explicit CountingTask(int* runs) : runs_(runs) {}

 protected:
  void internalExecute() override { ++*runs_; }

 private:
  int* runs_;
};

TEST(TaskQueueTest, EnsureCurrentMakesOneRunLoopQueuePerThread) {
  onFreshThread([] {
    EXPECT_EQ(TaskQueue::current(), nullptr);
    auto queue = TaskQueue::ensureCurrent();
    ASSERT_NE(queue, nullptr);
    EXPECT_NE(dynamic_cast<RunLoopQueue*>(queue.get()), nullptr);
    EXPECT_EQ(TaskQueue::current(), queue);
    EXPECT_EQ(TaskQueue::ensureCurrent(), queue);
  });
  // A queue that is already attached wins, whatever its kind: ensureCurrent must hand back this
  // promise queue and not put a run-loop queue in its place.
  onFreshThread([] {
    auto existing = std::make_shared<PromiseHostQueue>();
    existing->attachToCurrentThread();
    EXPECT_EQ(TaskQueue::ensureCurrent(), existing);
    existing->detachFromCurrentThread();
  });
}

TEST(TaskQueueTest, AttachAndDetachNest) {
  onFreshThread([] {
    auto a = std::make_shared<PromiseHostQueue>();
    auto b = std::make_shared<PromiseHostQueue>();
    a->attachToCurrentThread();
    b->attachToCurrentThread();
    EXPECT_EQ(TaskQueue::current(), b);
    // Detaching goes in reverse order of attaching. Taking off the inner queue brings back the one
    // it covered, and taking off the last leaves the thread with none.
    b->detachFromCurrentThread();
    EXPECT_EQ(TaskQueue::current(), a);
    a->detachFromCurrentThread();
    EXPECT_EQ(TaskQueue::current(), nullptr);
  });
}

TEST(TaskQueueTest, AttachingAQueueNoSharedPointerOwnsThrows) {
  onFreshThread([] {
    PromiseHostQueue unowned;
    EXPECT_THROW(unowned.attachToCurrentThread(), std::bad_weak_ptr);
    // The failed attach must leave nothing behind, or the thread would go on pointing at a stack
    // object.
    EXPECT_EQ(TaskQueue::current(), nullptr);
  });
}

TEST(TaskQueueTest, ThreadEndReleasesItsCurrentQueue) {
  std::weak_ptr<TaskQueue> watch;
  // The returned shared pointer is a temporary that dies with the statement, so afterwards the
  // thread's own reference is what keeps the queue alive. The check below relies on the thread
  // having ended when onFreshThread returns.
  onFreshThread([&watch] { watch = TaskQueue::ensureCurrent(); });
  EXPECT_TRUE(watch.expired());
}

TEST(TaskQueueTest, HostQueueIsTheCurrentQueueOrANewPromiseQueue) {
  onFreshThread([] {
    auto first = getHostQueue();
    auto second = getHostQueue();
    EXPECT_NE(dynamic_cast<PromiseHostQueue*>(first.get()), nullptr);
    EXPECT_NE(dynamic_cast<PromiseHostQueue*>(second.get()), nullptr);
    // Both queues are still held here, so different addresses really mean two objects. With no
    // current queue each call makes a new one, and does not attach it.
    EXPECT_NE(first, second);
    EXPECT_EQ(TaskQueue::current(), nullptr);

    auto current = TaskQueue::ensureCurrent();
    EXPECT_EQ(getHostQueue(), current);
  });
}

TEST(TaskQueueTest, PromiseHostQueueRefusesTasksAndLeavesThemWithTheCaller) {
  PromiseHostQueue queue;
  int runs = 0;
  // Declared as a pointer to the base so that std::move(task) binds directly to the queue's
  // parameter. A pointer to CountingTask would be converted into a temporary first, and a refused
  // task would die with that temporary instead of staying here.
  std::unique_ptr<BaseTask> task = std::make_unique<CountingTask>(&runs);
  EXPECT_FALSE(queue.enqueue(std::move(task)));
  ASSERT_NE(task, nullptr);
  EXPECT_FALSE(queue.enqueueLater(0, std::move(task)));
  ASSERT_NE(task, nullptr);
  task->execute();
  EXPECT_EQ(runs, 1);
}

TEST(TaskQueueTest, AsyncAndAfterOnARefusingQueueDestroyTheCallableUnrun) {
  auto queue = std::make_shared<PromiseHostQueue>();
  auto sentinel = std::make_shared<int>(0);
  // Watches the captures: one closure holds a copy of the sentinel and the other takes the last
  // local reference. The watch can expire only if both callables are gone by the time async and
  // after have returned, without waiting for the delay.
  std::weak_ptr<int> watch = sentinel;
  bool called = false;
  queue->async([&called, held = sentinel] { called = true; });
  queue->after(1000, [&called, held = std::move(sentinel)] { called = true; });
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(called);
}

TEST(TaskQueueTest, PromiseHostQueueExitSyncDoesNotBlock) {
  auto queue = std::make_shared<PromiseHostQueue>();
  EXPECT_FALSE(queue->exitSync());
}

TEST(TaskQueueTest, AsyncPassesTheTrailingArgumentsToTheCallable) {
  onFreshThread([] {
    auto queue = TaskQueue::ensureCurrent();
    std::string seen;
    const std::string text = "text";
    queue->async([&seen](const std::string& s, int n) { seen = s + std::to_string(n); }, text, 7);
    // Posted second, so once the fence resolves the first callable has run and seen holds "text"
    // followed by 7. The queue belongs to this same thread, so both tasks run inside wait() and
    // the locals need no lock.
    Fence fence;
    queue->async([&fence] { fence.resolve(); });
    EXPECT_TRUE(fence.wait());
    EXPECT_EQ(seen, "text7");
  });
}

TEST(TaskQueueTest, ThreadControllerHoldsTheGivenOrTheCurrentQueue) {
  onFreshThread([] {
    auto given = std::make_shared<PromiseHostQueue>();
    ThreadController explicitController(given);
    EXPECT_EQ(explicitController.taskQueue(), given);
    EXPECT_FALSE(explicitController.hasWindow());
    EXPECT_EQ(TaskQueue::current(), nullptr);

    // With null and no current queue the controller has to bring one into being, and that queue
    // also becomes the thread's current one. The explicit case above leaves the thread without
    // any.
    ThreadController defaultController(nullptr);
    ASSERT_NE(defaultController.taskQueue(), nullptr);
    EXPECT_EQ(defaultController.taskQueue(), TaskQueue::current());
  });
}

// Collects what reaches the error reporter while it is alive.
class ReportCapture {
 public:
  ReportCapture() : mock_(std::make_shared<utils::ZavMessageMock>()), scope_(mock_) {}
  const std::vector<std::string>& messages() const { return mock_->messages(); }

 private:
  // Must stay declared before scope_: members are initialised in this order, and scope_ is built
  // from mock_.
  std::shared_ptr<utils::ZavMessageMock> mock_;
  utils::ZavMessageScope scope_;
};

template <typename F>
class ThrowingTask : public BaseTask {
 public:
  explicit ThrowingTask(F thrower) : thrower_(std::move(thrower)) {}

 protected:
  void internalExecute() override { thrower_(); }

 private:
  F thrower_;
};

// Lets the compiler deduce the lambda's type, which cannot be written out, and hides it behind a
// base pointer so that different throwers fit in one container.
template <typename F>
std::unique_ptr<BaseTask> throwingTask(F thrower) {
  return std::make_unique<ThrowingTask<F>>(std::move(thrower));
}

TEST(BaseTaskTest, ExceptionsEndInTheReporterWithTheirTexts) {
  struct Case {
    const char* label;
    std::unique_ptr<BaseTask> task;
    std::string expected;
  };
  // Filled by push_back because the unique_ptr makes Case move-only, and an initializer list would
  // have to copy its elements.
  std::vector<Case> cases;
  cases.push_back({"runtime_error", throwingTask([] { throw std::runtime_error("disk on fire"); }),
                   std::string("Uncaught ") + typeid(std::runtime_error).name() +
                       " while executing ZAV TaskQueue item: disk on fire"});
  // The dynamic type is reported, not the type of the handler.
  cases.push_back({"derived type", throwingTask([] { throw std::out_of_range("index 7"); }),
                   std::string("Uncaught ") + typeid(std::out_of_range).name() +
                       " while executing ZAV TaskQueue item: index 7"});
  // An int carries neither a what() text nor a std::exception type, so the report is a fixed
  // sentence.
  cases.push_back(
      {"int", throwingTask([] { throw 42; }), "Error while executing Task Queue Item."});

  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new capture for each case, so the list compared below holds just this task's report.
    ReportCapture capture;
    EXPECT_NO_THROW(c.task->execute());
    EXPECT_EQ(capture.messages(), std::vector<std::string>{c.expected});
  }
}

TEST(BaseTaskTest, SafeExecuteCatchesOnItsOwn) {
  ReportCapture capture;
  auto task = throwingTask([] { throw std::logic_error("bad"); });
  EXPECT_NO_THROW(task->safeExecute());
  EXPECT_EQ(capture.messages().size(), 1U);
}

// Raises the caller's flag on destruction, which shows when an autorelease pool lets go of it. The
// flag must outlive the object.
class Probe : public ostra::platform::objc_object {
 public:
  explicit Probe(bool* destroyed) : destroyed_(destroyed) {}
  ~Probe() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

class FailingReporter : public utils::ZavAssertDelegate {
 public:
  void assertMessage(const std::string&) override {}
  void showErrorMessage(const std::string&) override { throw std::runtime_error("reporter down"); }
};

TEST(BaseTaskTest, ObjectsAutoreleasedByATaskGoWhenItEnds) {
  onFreshThread([] {
    bool destroyed = false;
    auto task =
        throwingTask([&destroyed] { ostra::platform::objc_autorelease(new Probe(&destroyed)); });
    task->execute();
    // Checked straight after execute(), while the thread is still running, so the release must
    // come from the task's own pool and not from the thread's end.
    EXPECT_TRUE(destroyed);
  });
}

// Autoreleases a probe, then throws something the reporter is told about.
std::unique_ptr<BaseTask> autoreleasingThrowingTask(bool* destroyed) {
  return throwingTask([destroyed] {
    // Autoreleased before the throw, so the probe is already in the pool when the exception
    // unwinds the task.
    ostra::platform::objc_autorelease(new Probe(destroyed));
    throw 1;
  });
}

// A failure while reporting leaves execute(), and the task's pool is popped all the same.
TEST(BaseTaskTest, AFailingReportLeavesExecuteAfterThePoolIsPopped) {
  onFreshThread([] {
    utils::ZavMessageScope scope(std::make_shared<FailingReporter>());
    bool destroyed = false;
    auto task = autoreleasingThrowingTask(&destroyed);
    // The task throws an int and the reporter a runtime_error, so the type shows that it is the
    // reporter's exception that gets out.
    EXPECT_THROW(task->execute(), std::runtime_error);
    EXPECT_TRUE(destroyed);
  });
}

class RaisingReporter : public utils::ZavAssertDelegate {
 public:
  void assertMessage(const std::string&) override {}
  void showErrorMessage(const std::string&) override {
    using ostra::platform::NSString;
    ostra::platform::NSException::exceptionWithName(
        NSString::stringWithUTF8String("ReporterException"),
        NSString::stringWithUTF8String("reporter raised"), nullptr)
        ->raise();
  }
};

// A platform exception raised while reporting is logged by execute() and goes no further.
TEST(BaseTaskTest, APlatformExceptionEscapingTheReportIsLoggedAndEnds) {
  onFreshThread([] {
    utils::ZavMessageScope scope(std::make_shared<RaisingReporter>());
    bool destroyed = false;
    auto task = autoreleasingThrowingTask(&destroyed);
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(task->execute());
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Searches for the line instead of comparing the whole text, since other output may share
    // stderr.
    EXPECT_NE(log.find("Error during task execution: reporter raised\n"), std::string::npos) << log;
    EXPECT_TRUE(destroyed);
  });
}

TEST(BaseTaskTest, APlatformExceptionFromTheWorkIsReportedAsNonStandard) {
  onFreshThread([] {
    ReportCapture capture;
    auto task = throwingTask([] {
      // Name, reason and user info are all null, so the report cannot depend on them. The expected
      // text is the one an int gets.
      ostra::platform::NSException::exceptionWithName(nullptr, nullptr, nullptr)->raise();
    });
    EXPECT_NO_THROW(task->execute());
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"Error while executing Task Queue Item."});
  });
}

TEST(BaseTaskTest, AQueueGoesOnAfterAThrowingTask) {
  onFreshThread([] {
    ReportCapture capture;
    auto queue = TaskQueue::ensureCurrent();
    queue->async([] { throw std::runtime_error("first"); });
    queue->async([] { throw 1; });
    bool thirdRan = false;
    Fence fence;
    queue->async([&] {
      thirdRan = true;
      fence.resolve();
    });
    EXPECT_TRUE(fence.wait());
    EXPECT_TRUE(thirdRan);
    // Stops the test before messages()[1] is read if a report is absent. Two throwing tasks give
    // two reports in posting order, so index 1 belongs to the int.
    ASSERT_EQ(capture.messages().size(), 2U);
    EXPECT_EQ(capture.messages()[1], "Error while executing Task Queue Item.");
  });
}

}  // namespace
}  // namespace vesk::threading
