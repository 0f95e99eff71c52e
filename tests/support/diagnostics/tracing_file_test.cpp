/*
 * Runs the tracer and its file delegate against real files and checks the exact bytes left on
 * disk. The first test goes the whole way: two threads commit events, the delegate writes them,
 * and a Python script compares the parsed trace with values collected during the run. The
 * remaining tests call the delegate directly, to pin down when the JSON array is closed, reopened,
 * truncated or left open. They share a fixture that gives each test its own directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/diagnostics/FileTracingDelegate.h"
#include "support/diagnostics/ThreadName.h"
#include "support/diagnostics/TraceEvent.h"
#include "support/diagnostics/Tracing.h"
#include "tests/common/log_test_support.h"

namespace vesk::utils {
namespace {

namespace fs = std::filesystem;

// The stamp every site of the library takes, so that these events share the time base of the
// tracer's own records.
uint64_t nowMicros() {
  return Tracing::timestamp();
}

// Returns an event that the caller still has to commit, or null when tracing is off or no event
// could be allocated. The name pointer is stored without a copy, so callers pass literals, or null
// when they set a copied name afterwards.
vesk_trace_event* begin(char ph, const char* cat, const char* name, uint64_t id = 0) {
  if (!Tracing::enabled) {
    return nullptr;
  }
  vesk_trace_event* event = Tracing::allocEvent();
  if (event != nullptr) {
    event->ts = nowMicros();
    event->ph = ph;
    event->cat = cat;
    event->name = name;
    event->id = id;
  }
  return event;
}

void record(char ph, const char* cat, const char* name, uint64_t id = 0) {
  if (vesk_trace_event* event = begin(ph, cat, name, id)) {
    Tracing::commitEvent(event);
  }
}

std::string tidText(std::thread::id id) {
  std::ostringstream stream;
  stream << id;
  return stream.str();
}

// Reads until end of file, which on a pipe means until the writing end is closed. A file that
// cannot be opened gives an empty string, so polling for one that does not exist yet is fine.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// JSON string for the expectations handed to the checker (ASCII and UTF-8 only here).
std::string jsonText(const std::string& text) {
  std::ostringstream stream;
  tracerValueToJson(stream, text);
  return stream.str();
}

class TracingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart. A leftover directory of the same name
    // is removed first, so old output cannot satisfy a check.
    dir_ = fs::temp_directory_path() /
           ("ostra_tracing_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // After a failure the directory stays, so that the trace can be looked at.
    if (!HasFailure()) {
      fs::remove_all(dir_);
    }
  }

  fs::path dir_;
};

TEST_F(TracingFileTest, TwoThreadsEveryPhaseParsesAsJson) {
  const fs::path tracePath = dir_ / "trace.json";
  auto delegate = std::make_shared<FileTracingDelegate>(tracePath.string());
  ASSERT_TRUE(Tracing::addDelegate(delegate));
  // The opening bracket is in the file before tracing starts.
  EXPECT_EQ(readFile(tracePath), "[\n");

  const std::string mainName = "Trace Test Main";
  const std::string workerName = "Trace Worker";
  const std::string message = "said \"hi\"\tto caf\xc3\xa9 \\ all";
  const std::string copiedName = "copied \"name\" \\ with\ttab";
  // The main thread is named before the start, so its name has to reach the trace from stored
  // state and not from an event recorded at this moment.
  Tracing::setThreadName(mainName, -5);

  Tracing::start();
  ASSERT_TRUE(Tracing::enabled);
  // Wait for the writer's thread metadata: the writer has then named itself (while tracing
  // runs, so its naming events are recorded) and the worker below starts after that dump.
  while (readFile(tracePath).find("ZAV Tracing Thread") == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  record('B', "Vesk", "main-scope");
  // The id ties the s record here to the f record on the worker, and asyncId does the same for b
  // and e. It must not be 0, because the writer leaves the id key out for 0, and the two must
  // differ or the pairs would mix.
  const uint64_t flowId = Tracing::allocateFlowId();
  record('s', "Threading", "TaskQueue::async", flowId);
  const uint64_t asyncId = Tracing::allocateFlowId();
  record('b', "Promise", "UVFsReq::open", asyncId);
  ASSERT_NE(flowId, 0U);
  ASSERT_NE(asyncId, flowId);

  // The worker starts and exits while tracing runs.
  std::string workerTid;
  std::thread([&] {
    // Written on the worker and read after join(), which orders the two accesses.
    workerTid = tidText(std::this_thread::get_id());
    setThreadName(workerName, 5);
    record('f', "Threading", "TaskQueue::async", flowId);
    record('B', "Threading", "TaskQueue::asyncCallback");
    if (vesk_trace_event* event = begin('I', "Logger", "Info")) {
      TraceEvent::setArgs(event, "message", message);
      Tracing::commitEvent(event);
    }
    // The name starts as null and is set by setNameCopy before the commit. An event committed
    // without a name would leave no record.
    if (vesk_trace_event* event = begin('B', "RunLoopQueue", nullptr)) {
      TraceEvent::setNameCopy(event, copiedName.c_str());
      Tracing::commitEvent(event);
    }
    record('E', "Threading", "TaskQueue::asyncCallback");
    record('e', "Promise", "UVFsReq::open", asyncId);
  }).join();

  record('E', "Vesk", "main-scope");
  // The local delegate pointer is still held when the file is read below, so the closing bracket
  // has to come from the stop and not from the delegate's destruction.
  Tracing::stop();
  ASSERT_FALSE(Tracing::enabled);
  Tracing::removeDelegate(delegate);

  // One complete array as written: the last record's comma gave way to the closing bracket.
  const std::string text = readFile(tracePath);
  // The header supplies the bracket and the first newline, and the first record begins with the
  // second newline.
  ASSERT_EQ(text.substr(0, 3), "[\n\n");
  // Guards the next check: with fewer than three characters, size() - 3 would wrap round and
  // substr would throw.
  ASSERT_GE(text.size(), 5U);
  EXPECT_EQ(text.substr(text.size() - 3), "}\n]");
  // Thread ids go in as JSON strings because records write tid in quotes, while the orders and
  // event ids are bare numbers.
  const std::string expectations =
      "{\"main_tid\":" + jsonText(tidText(std::this_thread::get_id())) +
      ",\"main_name\":" + jsonText(mainName) +
      ",\"main_order\":-5,\"worker_tid\":" + jsonText(workerTid) +
      ",\"worker_name\":" + jsonText(workerName) +
      ",\"worker_order\":5,\"flow_id\":" + std::to_string(flowId) +
      ",\"async_id\":" + std::to_string(asyncId) + ",\"message\":" + jsonText(message) +
      ",\"copied_name\":" + jsonText(copiedName) + "}";
  // The script is looked up beside this source file, so the source tree must be present when the
  // test runs.
  const fs::path checker = fs::path(__FILE__).parent_path() / "tracing_file_check.py";
  const fs::path expectationsFile = dir_ / "expected.json";
  {
    // The inner block closes the stream, so the text is complete on disk before the shell reads
    // it.
    std::ofstream out(expectationsFile, std::ios::binary);
    out << expectations;
  }
  // The JSON reaches the script as one argument through cat. The shell does not interpret the
  // result of a quoted substitution again, so quotes and backslashes inside the message survive.
  const std::string command = "python3 '" + checker.string() + "' '" + tracePath.string() +
                              "' \"$(cat '" + expectationsFile.string() + "')\"";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(TracingFileTest, StartAndStopAreLoggedAndTheStopClosesTheArray) {
  const fs::path path = dir_ / "trace.json";
  auto logger = std::make_shared<testing::RecordingBackend>();
  Logger::setLoggerBackend(logger);
  auto delegate = std::make_shared<FileTracingDelegate>(path.string());
  delegate->didStartTracing();
  delegate->didStopTracing();
  Logger::setLoggerBackend(nullptr);
  const std::vector<testing::LogEntry> expected = {
      {LogLevel::Info, "[general] ## FILE TRACING STARTED ##"},
      {LogLevel::Info, "[general] ## FILE TRACING STOPPED ##"},
  };
  EXPECT_EQ(logger->entries(), expected);
  // With no record there is no comma to replace, and the bracket follows the header's newline
  // directly.
  EXPECT_EQ(readFile(path), "[\n]");
}

TEST_F(TracingFileTest, MissingDirectoryLogsOnceAndDropsData) {
  const fs::path path = dir_ / "missing" / "trace.json";
  ::testing::internal::CaptureStderr();
  auto delegate = std::make_shared<FileTracingDelegate>(path.string());
  delegate->didReceiveTracingData("\n{\"name\":\"x\"},");
  delegate->didReceiveTracingData("more");
  // Destroyed while stderr is still captured, so a second error line from the destructor would be
  // caught as well.
  delegate.reset();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line = "[Error] Failed to open tracing file for writing.";
  const size_t at = err.find(line);
  ASSERT_NE(at, std::string::npos) << err;
  // The search resumes one character past the first hit, so any repeat of the line fails the test.
  EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(TracingFileTest, ExistingFileIsTruncatedAndDataFlushedAtOnce) {
  const fs::path path = dir_ / "trace.json";
  {
    std::ofstream out(path);
    out << "old contents that must go";
  }
  auto delegate = std::make_shared<FileTracingDelegate>(path.string());
  EXPECT_EQ(readFile(path), "[\n");
  delegate->didReceiveTracingData("\n{\"a\":1},");
  delegate->didReceiveTracingData("");
  // Readable before the delegate goes.
  EXPECT_EQ(readFile(path), "[\n\n{\"a\":1},");
  // Its end closes the array even without a stop.
  delegate.reset();
  EXPECT_EQ(readFile(path), "[\n\n{\"a\":1}\n]");
}

// After each step, the file holds exactly the text of that step.
TEST_F(TracingFileTest, StopClosesTheArrayAndTheNextTextReopensIt) {
  const fs::path path = dir_ / "trace.json";
  auto delegate = std::make_shared<FileTracingDelegate>(path.string());
  struct Step {
    const char* data;  // null: a stop
    const char* file;
  };
  // One delegate goes through the steps in order, so each row depends on those before it. A stop
  // turns the last comma into a newline and bracket, and a second stop changes nothing. New text
  // puts the comma back over that closing, while empty text leaves a closed file closed. In the
  // last row the comma and x are two bytes, just enough to cover the two bytes of the closing.
  const Step steps[] = {
      {nullptr, "[\n]"},
      {nullptr, "[\n]"},
      {"", "[\n]"},
      {"\n{\"a\":1},", "[\n\n{\"a\":1},"},
      {nullptr, "[\n\n{\"a\":1}\n]"},
      {nullptr, "[\n\n{\"a\":1}\n]"},
      {"\n{\"b\":2},\n{\"c\":3},", "[\n\n{\"a\":1},\n{\"b\":2},\n{\"c\":3},"},
      {"", "[\n\n{\"a\":1},\n{\"b\":2},\n{\"c\":3},"},
      {nullptr, "[\n\n{\"a\":1},\n{\"b\":2},\n{\"c\":3}\n]"},
      // Shortest text after a close still overwrites all of the closing.
      {"x", "[\n\n{\"a\":1},\n{\"b\":2},\n{\"c\":3},x"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.data != nullptr ? step.data : "<stop>");
    if (step.data != nullptr) {
      delegate->didReceiveTracingData(step.data);
    } else {
      delegate->didStopTracing();
    }
    EXPECT_EQ(readFile(path), step.file);
  }
}

// A pipe cannot seek: its reader gets every text unchanged, in the open form.
TEST_F(TracingFileTest, APipeKeepsTheOpenFormAndLosesNothing) {
  const fs::path path = dir_ / "fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::string received;
  // Opening a pipe for reading waits for a writer, so on this thread the read would block before
  // the delegate exists.
  std::thread reader([&] { received = readFile(path); });
  {
    // The delegate must be gone before the join: its end closes the pipe, which gives the reader
    // its end of file.
    auto delegate = std::make_shared<FileTracingDelegate>(path.string());
    delegate->didReceiveTracingData("\n{\"a\":1},");
    delegate->didStopTracing();
    delegate->didReceiveTracingData("\n{\"b\":2},");
  }
  reader.join();
  // The stop between the two texts leaves no trace, and the final comma remains because bytes
  // already sent cannot be taken back.
  EXPECT_EQ(received, "[\n\n{\"a\":1},\n{\"b\":2},");
}

}  // namespace
}  // namespace vesk::utils
