#pragma once

#include <mutex>
#include <string>

#include "support/diagnostics/TracingDelegate.h"

namespace vesk::utils::testing {

// Collects every text the tracer delivers, for tests that look for records in it.
class CollectingTraceDelegate : public TracingDelegate {
 public:
  void didReceiveTracingData(const std::string& data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += data;
  }
  void didStartTracing() override {}
  void didStopTracing() override {}

  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace vesk::utils::testing
