#pragma once

#include <fstream>
#include <mutex>
#include <string>

#include "support/diagnostics/TracingDelegate.h"

namespace vesk::utils {

// Appends the trace text to a file: a "[" line, then the records, each flushed at once. While
// tracing runs the file is an open array (each record followed by a comma), which viewers
// accept even when a crash cuts it off; a stop, and the delegate's end, close it into one
// complete JSON array, and the next text reopens it.
class FileTracingDelegate : public TracingDelegate {
 public:
  explicit FileTracingDelegate(const std::string& path);
  ~FileTracingDelegate() override;

  void didReceiveTracingData(const std::string& data) override;
  void didStartTracing() override;
  void didStopTracing() override;

 private:
  void closeArrayLocked();
  void reopenArrayLocked();

  std::ofstream file_;
  std::mutex lock_;
  // The last byte written was a record's trailing comma.
  bool endsWithComma_ = false;
  bool closed_ = false;
  // While closed: where the closing text begins (the trailing comma it replaced, if any).
  std::streampos closedAt_;
  bool closedOverComma_ = false;
};

}  // namespace vesk::utils
