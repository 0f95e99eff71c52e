#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "napi/NapiTypes.h"
#include "support/common/ThreadSafeRefCounted.h"

namespace vesk::krel {

class Context;

// A handle to something owned by a Context's environment that may be dropped
// on any thread. It lives in the Context's scopeRefs list (touched only on the
// JS thread); its engine resource is released on the JS thread, or by the
// Context's destroy when that comes first. Made with new, held through Ref.
class BaseContextScopeRef : public utils::ThreadSafeRefCounted<BaseContextScopeRef> {
 public:
  // On the JS thread: links the handle at the head of the Context's list; on a
  // Context whose destroy is done with its handles, it is born released.
  explicit BaseContextScopeRef(const std::shared_ptr<Context>& context);
  virtual ~BaseContextScopeRef();
  BaseContextScopeRef(const BaseContextScopeRef&) = delete;
  BaseContextScopeRef& operator=(const BaseContextScopeRef&) = delete;

  // Releases the engine resource on the JS thread of that Context.
  virtual void clearValueOnJsThread(Context* context) = 0;

  // The Context if it is still alive.
  std::shared_ptr<Context> context() const;

  void removeFromPoolOnJsThread(const std::shared_ptr<Context>& context);
  // Called by Context::destroy for each handle of its list, which it discards whole.
  void willDestroyContextOnJsThread(Context* context);

  // The last strong release (see Ref).
  void destroy();

  // On the JS thread: takes the Context's orphans off its list, releases
  // their values and lets them go.
  static void releaseOrphansOnJsThread(Context& context);
  // Anywhere, for a Context that is ending: lets its orphans go untouched.
  static void dropOrphans(Context& context);

  BaseContextScopeRef* next = nullptr;
  BaseContextScopeRef* prev = nullptr;
  std::atomic<bool> contextDestroyed{false};

 private:
  // Where the last release made off the JS thread stands.
  enum class PostedRelease : uint8_t { None, Posted, Ran, Orphaned };

  void unlinkFrom(Context* context);
  // On the JS thread, for an unlisted handle: releases the value and runs the
  // destructor in place.
  void clearValueAndDestruct(Context* context);
  void finishPostedRelease();
  static BaseContextScopeRef* takeOrphans(Context& context);

  std::weak_ptr<Context> weakContext_;
  std::atomic<PostedRelease> postedRelease_{PostedRelease::None};
  BaseContextScopeRef* nextOrphan_ = nullptr;
};

// Keeps a JavaScript value alive through an engine reference; with an initial
// count of 0 the reference is weak and get() gives null once it is collected.
class NAPIContextScopeRef : public BaseContextScopeRef {
 public:
  NAPIContextScopeRef(const std::shared_ptr<Context>& context, napi_value value,
                      uint32_t initialCount = 1);
  ~NAPIContextScopeRef() override;

  // The value while the Context is alive and has an environment, else defaultValue().
  napi_value get() const;
  static napi_value defaultValue() { return nullptr; }

  void clearValueOnJsThread(Context* context) override;

 private:
  napi_ref ref_ = nullptr;
};

}  // namespace vesk::krel
