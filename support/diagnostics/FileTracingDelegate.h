#pragma once

#include <fstream>
#include <mutex>
#include <string>

#include "support/diagnostics/TracingDelegate.h"

namespace vesk::utils {

// Appends the trace text to a file: a "[" line, then the records, each flushed at once. No
// closing bracket is ever written; trace viewers accept the open array.
class FileTracingDelegate : public TracingDelegate {
 public:
  explicit FileTracingDelegate(const std::string& path);
  ~FileTracingDelegate() override;

  void didReceiveTracingData(const std::string& data) override;
  void didStartTracing() override;
  void didStopTracing() override;

 private:
  std::ofstream file_;
  std::mutex lock_;
};

}  // namespace vesk::utils
