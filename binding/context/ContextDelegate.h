#pragma once

#include <cstdint>
#include <functional>

namespace vesk::krel {

// How a Context reaches its JS thread. Installed by the embedder with
// Context::setDelegate; the Context holds it only weakly.
class ContextDelegate {
 public:
  virtual ~ContextDelegate() = default;
  // Runs the function later on the JS thread.
  virtual void async(std::function<void()>&& fn) = 0;
  // Runs the function on the JS thread before returning, as far as the
  // implementation can.
  virtual void sync(std::function<void()>&& fn) = 0;
  // Runs the function on the JS thread once delayNs nanoseconds have passed.
  virtual void after(int64_t delayNs, std::function<void()>&& fn) = 0;
  // As async; used while a Context is being torn down.
  virtual void forceAsync(std::function<void()>&& fn) = 0;
  virtual bool isOnJsThread() const = 0;
};

}  // namespace vesk::krel
