#include "entry/OSTRAInit.h"

#include <memory>
#include <string>

#include "binding/context/Context.h"
#include "binding/context/NapiStatus.h"
#include "entry/ContextDelegateImpl.h"
#include "modules/filesystem/OstraModule.h"
#include "modules/textencoding/TextEncoding.h"
#include "napi/NapiFunctions.h"
#include "platform/ObjectRuntime.h"

namespace {

// This file's static initialisation runs inside an autorelease pool: the pool
// is pushed before the two shared pointers register their release at unload
// and popped after, in declaration order.
void* const gStaticInitPool = ostra::platform::objc_autoreleasePoolPush();

// Touched only by PreInit, Init, static initialisation and unload, all on the
// host's main thread. Released at unload in reverse order of registration: the
// delegate first (Contexts hold it weakly), then the Context, without
// Context::destroy.
std::shared_ptr<vesk::krel::Context> gKrelContext;
std::shared_ptr<vesk::krel::ContextDelegateImpl> gTaskQueue;

[[maybe_unused]] const bool gStaticInitDone =
    (ostra::platform::objc_autoreleasePoolPop(gStaticInitPool), true);

PostMainThreadCallback gPostMainThread = nullptr;
PostMainThreadAfterCallback gPostMainThreadAfter = nullptr;

}  // namespace

extern "C" bool PreInit(napi_table* table, callback_table* callbacks) {
  if (table == nullptr || callbacks == nullptr || callbacks->count < 2) {
    return false;
  }
  gPostMainThread = reinterpret_cast<PostMainThreadCallback>(callbacks->items[0]);
  gPostMainThreadAfter = reinterpret_cast<PostMainThreadAfterCallback>(callbacks->items[1]);
  return InitNapiPointers(table);
}

namespace {

// Sets exports[key] = module; a key that cannot be made leaves the property out.
void publish(const vesk::krel::Context& context, napi_value exports, const std::string& key,
             napi_value module) {
  napi_value keyValue = nullptr;
  if (!vesk::krel::checkNAPIStatus(
          context, napi_create_string_utf8(context.env, key.data(), key.size(), &keyValue))) {
    return;
  }
  vesk::krel::checkNAPIStatus(context, napi_set_property(context.env, exports, keyValue, module));
}

}  // namespace

extern "C" napi_value Init(napi_env env, napi_value exports) {
  if (gKrelContext != nullptr && !gKrelContext->destroyed.load()) {
    gKrelContext->destroy();
  }
  gKrelContext = std::make_shared<vesk::krel::Context>();
  vesk::krel::Context& context = *gKrelContext;
  if (!context.groupIsExternal) {
    context.groupIsExternal = true;
    context.destroyGroupAnyway = true;
    // Not examined: a Context without a group still works on the host's environment.
    (void)napi_create_context_group_from_context(env, &context.group);
  }
  context.envIsExternal = true;
  context.env = env;
  context.creationFlag = true;
  if (gTaskQueue == nullptr) {
    gTaskQueue =
        std::make_shared<vesk::krel::ContextDelegateImpl>(gPostMainThread, gPostMainThreadAfter);
  }
  context.setDelegate(std::shared_ptr<vesk::krel::ContextDelegate>(gTaskQueue));
  context.init();

  napi_value ostra = vesk::ostra::registerOstraModule(gKrelContext);
  publish(context, exports, "Ostra", ostra);
  publish(context, exports, "TextEncoding",
          vesk::platformjs::TextEncoding::exportAPI(gKrelContext));
  return exports;
}
