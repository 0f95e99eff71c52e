#pragma once

#include <memory>

namespace vesk::krel {
class Context;
class Promise;
}  // namespace vesk::krel

namespace vesk::ostra {

// A promise as the loop thread holds it, in tasks and completions. When this is the last
// reference, it is handed back to the JS thread to be dropped there: a Promise freed on
// another thread releases its JavaScript handles through Context::forceAsync, which writes
// a line to standard output each time.
class PromiseHold {
 public:
  PromiseHold(std::shared_ptr<krel::Promise> promise, std::weak_ptr<krel::Context> context);
  PromiseHold(const PromiseHold&) = default;
  PromiseHold(PromiseHold&&) = default;
  PromiseHold& operator=(const PromiseHold&) = delete;
  PromiseHold& operator=(PromiseHold&&) = delete;
  ~PromiseHold();

  krel::Promise* operator->() const { return promise_.get(); }
  krel::Promise& operator*() const { return *promise_; }

 private:
  std::shared_ptr<krel::Promise> promise_;
  std::weak_ptr<krel::Context> context_;
};

}  // namespace vesk::ostra
