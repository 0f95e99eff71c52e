#pragma once

#include <memory>
#include <string>

namespace vesk::utils {

// Receives the trace text of the writer thread. The writer calls it with the tracer's lock held:
// an implementation must not call back into the tracer and must not throw.
class TracingDelegate : public std::enable_shared_from_this<TracingDelegate> {
 public:
  virtual ~TracingDelegate();
  virtual void didReceiveTracingData(const std::string& data) = 0;
  virtual void didStartTracing() = 0;
  virtual void didStopTracing() = 0;
};

}  // namespace vesk::utils
