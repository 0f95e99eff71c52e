#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/RunLoop.h"
#include "support/diagnostics/TracingDelegate.h"
#include "support/diagnostics/ZavAssert.h"
#include "support/tasks/RunLoopQueue.h"
#include "support/tasks/TaskQueue.h"
#include "tests/common/trace_test_support.h"

namespace vesk::threading {
namespace {

namespace cf = ostra::platform;

struct Record {
  std::string name;
  std::string cat;
  std::string ph;
  std::string tid;
  std::string id;  // empty when the record has none
};

// The value of one member of a record: the text between its quotes, or its digits.
std::string member(const std::string& record, const char* key, bool quoted) {
  const std::string prefix = std::string("\"") + key + "\":" + (quoted ? "\"" : "");
  const std::size_t begin = record.find(prefix);
  if (begin == std::string::npos) {
    return {};
  }
  const std::size_t valueBegin = begin + prefix.size();
  const std::size_t valueEnd =
      quoted ? record.find('"', valueBegin) : record.find_first_not_of("0123456789", valueBegin);
  return record.substr(valueBegin, valueEnd - valueBegin);
}

// Records are written one per line ("\n{...},").
std::vector<Record> parseRecords(const std::string& text) {
  std::vector<Record> records;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line.front() != '{') {
      continue;
    }
    records.push_back({member(line, "name", true), member(line, "cat", true),
                       member(line, "ph", true), member(line, "tid", true),
                       member(line, "id", false)});
  }
  return records;
}

std::string threadIdText(std::thread::id id) {
  std::ostringstream stream;
  stream << id;
  return stream.str();
}

// Tracing runs for the life of the fixture; stop() hands back every record.
class TaskTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    delegate_ = std::make_shared<utils::testing::CollectingTraceDelegate>();
    ASSERT_TRUE(utils::Tracing::addDelegate(delegate_));
    utils::Tracing::start();
    ASSERT_TRUE(utils::Tracing::enabled);
  }
  void TearDown() override {
    if (utils::Tracing::enabled) {
      utils::Tracing::stop();
    }
    utils::Tracing::removeDelegate(delegate_);
  }
  std::vector<Record> stop() {
    utils::Tracing::stop();
    return parseRecords(delegate_->text());
  }

  std::shared_ptr<utils::testing::CollectingTraceDelegate> delegate_;
};

// A task on a queue run by its own thread waits on a fence; our own observer resolves
// the fence from another thread once the nested run sleeps, so that the nested run
// goes through exactly one sleep.
TEST_F(TaskTraceTest, ObserversMarkRunsAndSleepsOfTheLoop) {
  auto queue = std::make_shared<RunLoopQueue>();
  queue->make();
  std::promise<std::string> queueThread;
  std::promise<Fence*> nestedAsleep;
  std::promise<void> done;
  queue->async([&] {
    queueThread.set_value(threadIdText(std::this_thread::get_id()));
    Fence fence;
    bool signalled = false;
    cf::CFRunLoopObserverRef spy = cf::CFRunLoopObserverCreateWithHandler(
        cf::kCFAllocatorDefault, cf::kCFRunLoopBeforeWaiting, true, 0,
        [&](cf::CFRunLoopObserverRef, cf::CFRunLoopActivity) {
          if (!signalled) {
            signalled = true;
            nestedAsleep.set_value(&fence);
          }
        });
    cf::CFRunLoopAddObserver(cf::CFRunLoopGetCurrent(), spy, cf::kCFRunLoopDefaultMode);
    fence.wait();
    cf::CFRunLoopRemoveObserver(cf::CFRunLoopGetCurrent(), spy, cf::kCFRunLoopDefaultMode);
    cf::CFRelease(spy);
    done.set_value();
  });
  const std::string tid = queueThread.get_future().get();
  nestedAsleep.get_future().get()->resolve();
  done.get_future().wait();
  EXPECT_TRUE(queue->exitSync());

  std::vector<std::string> marks;
  for (const auto& record : stop()) {
    if (record.cat == "RunLoopQueue") {
      EXPECT_EQ(record.tid, tid);
      marks.push_back(record.ph + " " + record.name);
    }
  }
  ASSERT_FALSE(marks.empty());
  // The thread's run starts the trace; its end is not marked, because the exit
  // removes the observers from inside that run.
  EXPECT_EQ(marks.front(), "B NSRunLoop");
  EXPECT_EQ(std::count(marks.begin(), marks.end(), "B NSRunLoop"), 2);
  EXPECT_EQ(std::count(marks.begin(), marks.end(), "E NSRunLoop"), 1);
  // The nested run: its span holds only sleeps (at least the one our observer saw; a
  // wake-up left over from posting the task may add another).
  const auto nestedBegin = std::find(marks.begin() + 1, marks.end(), "B NSRunLoop");
  const auto nestedEnd = std::find(marks.begin(), marks.end(), "E NSRunLoop");
  ASSERT_NE(nestedBegin, marks.end());
  ASSERT_NE(nestedEnd, marks.end());
  ASSERT_LT(nestedBegin, nestedEnd);
  const std::vector<std::string> inside(nestedBegin + 1, nestedEnd);
  ASSERT_GE(inside.size(), 2U) << ::testing::PrintToString(marks);
  ASSERT_EQ(inside.size() % 2, 0U) << ::testing::PrintToString(marks);
  for (std::size_t i = 0; i < inside.size(); i += 2) {
    EXPECT_EQ(inside[i], "B NSRunLoopWait");
    EXPECT_EQ(inside[i + 1], "E NSRunLoopWait");
  }
  // Sleeps never nest: the wait marks alternate.
  std::string lastWait = "E NSRunLoopWait";
  for (const auto& mark : marks) {
    if (mark.find("NSRunLoopWait") != std::string::npos) {
      EXPECT_NE(mark, lastWait);
      lastWait = mark;
    }
  }
}

// async and after start a flow on the posting thread and end it inside the task's
// callback span on the queue thread, also when the callable throws.
TEST_F(TaskTraceTest, AsyncAndAfterRecordTheirFlowAroundTheCallback) {
  auto reports = std::make_shared<utils::ZavMessageMock>();
  utils::ZavMessageScope reportScope(reports);
  auto queue = std::make_shared<RunLoopQueue>();
  queue->make();
  std::promise<std::string> queueThread;
  std::promise<void> done;
  queue->async([&] { queueThread.set_value(threadIdText(std::this_thread::get_id())); });
  const std::string tid = queueThread.get_future().get();
  queue->after(1'000'000, [] { throw std::runtime_error("late"); });
  queue->after(2'000'000, [&] { done.set_value(); });
  done.get_future().wait();
  EXPECT_TRUE(queue->exitSync());
  const std::string poster = threadIdText(std::this_thread::get_id());

  const auto records = stop();
  EXPECT_EQ(reports->messages().size(), 1U);
  std::vector<const Record*> starts;
  for (const auto& record : records) {
    if (record.cat == "Threading" && record.ph == "s" && record.tid == poster) {
      starts.push_back(&record);
    }
  }
  // Our three posts come first; the exit posted by exitSync follows.
  ASSERT_GE(starts.size(), 3U);
  const char* const flowNames[] = {"TaskQueue::async", "TaskQueue::after", "TaskQueue::after"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Record& start = *starts[i];
    EXPECT_EQ(start.name, flowNames[i]);
    ASSERT_FALSE(start.id.empty());
    const std::string callback = start.name + "Callback";
    std::vector<std::string> onQueue;
    bool inCallback = false;
    for (const auto& record : records) {
      if (record.tid != tid || record.cat != "Threading") {
        continue;
      }
      if (record.ph == "f" && record.id == start.id) {
        EXPECT_TRUE(inCallback);
        EXPECT_EQ(record.name, start.name);
        onQueue.push_back("f");
      } else if (record.name == callback && record.ph == "B") {
        inCallback = true;
        onQueue.clear();
        onQueue.push_back("B");
      } else if (record.name == callback && record.ph == "E" && inCallback) {
        inCallback = false;
        onQueue.push_back("E");
        if (onQueue.size() == 3) {
          break;
        }
      }
    }
    EXPECT_EQ(onQueue, (std::vector<std::string>{"B", "f", "E"}));
  }
}

}  // namespace
}  // namespace vesk::threading
