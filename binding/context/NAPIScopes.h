#pragma once

#include "binding/context/NAPIBaseContext.h"
#include "napi/NapiTypes.h"

namespace vesk::krel {

// The scopes native code opens on a Context before touching JavaScript values.
// Local objects only, made and destroyed on the JS thread in strict nesting. They
// need only the engine handles, so they take the Context's base.

// A context-group scope on the Context's group, unless its environment is external.
class NAPIContextGroupScope {
 public:
  explicit NAPIContextGroupScope(NAPIBaseContext* context);
  ~NAPIContextGroupScope();
  NAPIContextGroupScope(const NAPIContextGroupScope&) = delete;
  NAPIContextGroupScope& operator=(const NAPIContextGroupScope&) = delete;

 private:
  napi_context_group_scope scope_ = nullptr;
};

// Group scope, handle scope (on the environment when it is external, else on
// the group) and context scope.
class NAPIHandleScope {
 public:
  explicit NAPIHandleScope(NAPIBaseContext* context);
  ~NAPIHandleScope();
  NAPIHandleScope(const NAPIHandleScope&) = delete;
  NAPIHandleScope& operator=(const NAPIHandleScope&) = delete;

 private:
  NAPIContextGroupScope groupScope_;
  // One of the two, by the Context's envIsExternal.
  napi_handle_scope handleScope_ = nullptr;
  napi_context_group_handle_scope groupHandleScope_ = nullptr;
  napi_context_scope contextScope_ = nullptr;
  NAPIBaseContext* context_;
  bool onEnv_;
};

// Group scope, escapable handle scope (always on the environment) and context scope.
class NAPIEscapableHandleScope {
 public:
  explicit NAPIEscapableHandleScope(NAPIBaseContext* context);
  ~NAPIEscapableHandleScope();
  NAPIEscapableHandleScope(const NAPIEscapableHandleScope&) = delete;
  NAPIEscapableHandleScope& operator=(const NAPIEscapableHandleScope&) = delete;

  // The value escaped into the enclosing scope; null when the engine gives none.
  napi_value escape(napi_value value);

 private:
  NAPIContextGroupScope groupScope_;
  napi_escapable_handle_scope handleScope_ = nullptr;
  napi_context_scope contextScope_ = nullptr;
  // The scope outlives a native call, which may let go of its Context.
  napi_env env_;
};

}  // namespace vesk::krel
