#include "modules/filesystem/PromiseHold.h"

#include <utility>

#include "binding/Context.h"
#include "binding/Promise.h"

namespace vesk::ostra {

PromiseHold::PromiseHold(std::shared_ptr<krel::Promise> promise,
                         std::weak_ptr<krel::Context> context)
    : promise_(std::move(promise)), context_(std::move(context)) {}

PromiseHold::~PromiseHold() {
  // Nothing else can take a new reference once the count is 1; when it is higher, another
  // holder (as a rule the JS thread's settling task) lets go last.
  if (promise_ == nullptr || promise_.use_count() != 1) {
    return;
  }
  std::shared_ptr<krel::Context> context = context_.lock();
  if (context == nullptr || context->isOnJsThread()) {
    return;
  }
  // The posted task is copied on its way; every copy shares the one box, which the JS
  // thread empties, so no copy left on this thread can be the last owner.
  auto box = std::make_shared<std::shared_ptr<krel::Promise>>(std::move(promise_));
  context->async([box](const std::shared_ptr<krel::Context>&) { box->reset(); });
}

}  // namespace vesk::ostra
