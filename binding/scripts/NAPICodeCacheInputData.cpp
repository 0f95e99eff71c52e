/*
 * Turns a script handle and its source handle into counted engine references, and resolves them
 * back into handles on request. The Context is held weakly, so each later use locks it first and
 * works through that shared pointer, which keeps the Context alive until the method returns.
 */
#include "binding/scripts/NAPICodeCacheInputData.h"

#include "binding/context/Context.h"
#include "binding/context/NapiStatus.h"
#include "napi/NapiFunctions.h"

namespace vesk::krel {

NAPICodeCacheInputData::NAPICodeCacheInputData(const std::shared_ptr<Context>& context,
                                               napi_script script, napi_value source)
    : context_(context) {
  // The initial count of 1 makes each reference strong from the start, so it takes the
  // destructor's deletes to let go of them.
  checkNAPIStatus(*context, napi_create_script_reference(context->env, script, 1, &scriptRef_));
  checkNAPIStatus(*context, napi_create_string_reference(context->env, source, 1, &sourceRef_));
}

NAPICodeCacheInputData::~NAPICodeCacheInputData() {
  std::shared_ptr<Context> context = context_.lock();
  if (context == nullptr) {
    return;
  }
  if (scriptRef_ != nullptr) {
    checkNAPIStatus(*context, napi_delete_script_reference(context->env, scriptRef_));
    scriptRef_ = nullptr;
  }
  if (sourceRef_ != nullptr) {
    checkNAPIStatus(*context, napi_delete_string_reference(context->env, sourceRef_));
    sourceRef_ = nullptr;
  }
}

napi_script NAPICodeCacheInputData::script() {
  std::shared_ptr<Context> context = context_.lock();
  napi_script script = nullptr;
  // The tests run in this order because the later ones dereference context; a lookup the engine
  // refuses also answers null.
  if (context == nullptr || context->env == nullptr ||
      !checkNAPIStatus(*context,
                       napi_get_script_reference_value(context->env, scriptRef_, &script))) {
    return nullptr;
  }
  return script;
}

napi_value NAPICodeCacheInputData::source() {
  std::shared_ptr<Context> context = context_.lock();
  napi_value source = nullptr;
  if (context == nullptr || context->env == nullptr ||
      !checkNAPIStatus(*context,
                       napi_get_string_reference_value(context->env, sourceRef_, &source))) {
    return nullptr;
  }
  return source;
}

}  // namespace vesk::krel
