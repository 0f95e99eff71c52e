#include "binding/scripts/CodeCacheSessionContext.h"

#include "binding/context/Context.h"

namespace vesk::krel {

CodeCacheSessionContext::CodeCacheSessionContext(Context* context, CodeCacheDelegate* delegate)
    : context_(context), delegate_(delegate) {
  context_->cacheHelper()->startCodeCacheSession();
}

// noexcept: an exception escaping the close ends the process rather than
// unwinding through a half-closed session.
CodeCacheSessionContext::~CodeCacheSessionContext() {
  context_->stopCodeCacheSession(delegate_);
}

}  // namespace vesk::krel
