#pragma once

namespace vesk::krel {

class CodeCacheDelegate;
class Context;

// Holds a code-cache session open for its lifetime: scripts that ask for code
// cache meanwhile are queued, and their bytes go to the delegate when the
// outermost session closes. JS thread only.
class CodeCacheSessionContext {
 public:
  // Neither pointer is owned; the delegate may be null only when no script
  // will be queued.
  CodeCacheSessionContext(Context* context, CodeCacheDelegate* delegate);
  CodeCacheSessionContext(const CodeCacheSessionContext&) = delete;
  CodeCacheSessionContext& operator=(const CodeCacheSessionContext&) = delete;
  ~CodeCacheSessionContext();

 private:
  Context* context_;
  CodeCacheDelegate* delegate_;
};

}  // namespace vesk::krel
