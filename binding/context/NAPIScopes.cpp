#include "binding/context/NAPIScopes.h"

#include "binding/context/NapiStatus.h"
#include "napi/NapiFunctions.h"

// Scope calls are unchecked: a scope the engine did not open leaves a
// null handle, which the engine's close functions are given unchanged.

namespace vesk::krel {

NAPIContextGroupScope::NAPIContextGroupScope(NAPIBaseContext* context) {
  if (!context->envIsExternal) {
    unchecked(napi_create_context_group_scope(context->group, &scope_));
  }
}

NAPIContextGroupScope::~NAPIContextGroupScope() {
  if (scope_ != nullptr) {
    unchecked(napi_destroy_context_group_scope(scope_));
  }
}

NAPIHandleScope::NAPIHandleScope(NAPIBaseContext* context)
    : groupScope_(context), context_(context), onEnv_(context->envIsExternal) {
  if (onEnv_) {
    unchecked(napi_open_handle_scope(context_->env, &handleScope_));
  } else {
    unchecked(napi_open_context_group_handle_scope(context_->group, &groupHandleScope_));
  }
  unchecked(napi_create_context_scope(context_->env, &contextScope_));
}

NAPIHandleScope::~NAPIHandleScope() {
  unchecked(napi_destroy_context_scope(contextScope_));
  if (onEnv_) {
    unchecked(napi_close_handle_scope(context_->env, handleScope_));
  } else {
    unchecked(napi_close_context_group_handle_scope(context_->group, groupHandleScope_));
  }
}

NAPIEscapableHandleScope::NAPIEscapableHandleScope(NAPIBaseContext* context)
    : groupScope_(context), env_(context->env) {
  unchecked(napi_open_escapable_handle_scope(env_, &handleScope_));
  unchecked(napi_create_context_scope(env_, &contextScope_));
}

NAPIEscapableHandleScope::~NAPIEscapableHandleScope() {
  unchecked(napi_destroy_context_scope(contextScope_));
  unchecked(napi_close_escapable_handle_scope(env_, handleScope_));
}

napi_value NAPIEscapableHandleScope::escape(napi_value value) {
  napi_value escaped = nullptr;
  unchecked(napi_escape_handle(env_, handleScope_, value, &escaped));
  return escaped;
}

}  // namespace vesk::krel
