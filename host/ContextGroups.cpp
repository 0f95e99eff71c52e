// Context groups and scopes over Node's one isolate and its main context.
//
// Node enters its isolate and main context itself before it runs any native
// code, so group and context scopes only check that the caller is on the
// engine's thread. Handle scopes are Node's own, opened on the host's
// environment; the host checks that its own scopes close innermost first,
// since the engine cannot survive handle scopes closed out of order.

#include <v8.h>

#include "host/HostEngine.h"
#include "host/HostExtensions.h"
#include "host/NapiHelpers.h"

struct napi_context_group__ {
  napi_env env;
};
struct napi_context_group_scope__ {
  napi_context_group group;
};
struct napi_context_group_handle_scope__ {
  napi_context_group group;
  napi_handle_scope inner;
};
struct napi_context_handle_scope__ {
  napi_handle_scope inner;
};

namespace ostra::host::ext {

namespace {

HostEngine* engineOfGroup(napi_context_group group) {
  HostEngine* engine = HostEngine::here();
  if (engine == nullptr || group == nullptr || !engine->owns(group)) {
    return nullptr;
  }
  return engine;
}

// Scopes the engine made are its own until released, so that a scope released
// twice, or never made, is refused.
template <typename Scope>
Scope* adopted(HostEngine* engine, Scope* scope) {
  engine->adopt(scope, [](HostEngine*, void* object) { delete static_cast<Scope*>(object); });
  return scope;
}

template <typename Scope>
bool released(HostEngine* engine, Scope* scope) {
  if (engine == nullptr || scope == nullptr || !engine->disown(scope)) {
    return false;
  }
  delete scope;
  return true;
}

template <typename Scope>
napi_status openScope(HostEngine* engine, Scope* scope) {
  napi_status status = napi_open_handle_scope(engine->env(), &scope->inner);
  if (status != napi_ok) {
    delete scope;
    return status;
  }
  engine->pushScope(scope);
  return napi_ok;
}

template <typename Scope>
napi_status closeScope(HostEngine* engine, Scope* scope) {
  if (!engine->isInnermostScope(scope)) {
    return napi_handle_scope_mismatch;
  }
  OSTRA_STATUS_CALL(napi_close_handle_scope(engine->env(), scope->inner));
  engine->popScope();
  delete scope;
  return napi_ok;
}

}  // namespace

napi_status napi_create_context_group_from_context(napi_env env, napi_context_group* result) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr && result != nullptr);
  auto* group = new napi_context_group__{env};
  engine->adopt(group,
                [](HostEngine*, void* object) { delete static_cast<napi_context_group>(object); });
  *result = group;
  return engine->finish(napi_ok);
}

napi_status napi_destroy_context_group(napi_context_group group) {
  HostEngine* engine = engineOfGroup(group);
  OSTRA_CHECK_ARG(engine != nullptr);
  // The isolate is Node's: only the host's handle on it goes.
  engine->disown(group);
  delete group;
  return napi_ok;
}

napi_status napi_low_memory_notification(napi_context_group group) {
  OSTRA_CHECK_ARG(engineOfGroup(group) != nullptr);
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  if (isolate == nullptr) {
    return napi_generic_failure;
  }
  isolate->LowMemoryNotification();
  return napi_ok;
}

napi_status napi_request_garbage_collection_for_testing(napi_env env) {
  // The engine's test-only request needs a start-up flag; a low-memory
  // notification collects everything it can all the same.
  HostEngine* engine = HostEngine::of(env);
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  OSTRA_CHECK_ARG(engine != nullptr && isolate != nullptr);
  isolate->LowMemoryNotification();
  return engine->finish(napi_ok);
}

napi_status napi_create_context_group_scope(napi_context_group group,
                                            napi_context_group_scope* result) {
  OSTRA_CHECK_ARG(result != nullptr);
  *result = nullptr;
  OSTRA_CHECK_ARG(engineOfGroup(group) != nullptr);
  *result = adopted(HostEngine::here(), new napi_context_group_scope__{group});
  return napi_ok;
}

napi_status napi_destroy_context_group_scope(napi_context_group_scope scope) {
  return released(HostEngine::here(), scope) ? napi_ok : napi_invalid_arg;
}

napi_status napi_create_context_scope(napi_env env, napi_context_scope* result) {
  OSTRA_CHECK_ARG(result != nullptr);
  *result = nullptr;
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr);
  *result = engine->openContextScope();
  return engine->finish(napi_ok);
}

napi_status napi_destroy_context_scope(napi_context_scope scope) {
  HostEngine* engine = HostEngine::here();
  return engine != nullptr && scope != nullptr && engine->closeContextScope(scope)
             ? napi_ok
             : napi_invalid_arg;
}

napi_status napi_open_context_group_handle_scope(napi_context_group group,
                                                 napi_context_group_handle_scope* result) {
  OSTRA_CHECK_ARG(result != nullptr);
  *result = nullptr;
  HostEngine* engine = engineOfGroup(group);
  OSTRA_CHECK_ARG(engine != nullptr);
  auto* scope = new napi_context_group_handle_scope__{group, nullptr};
  napi_status status = openScope(engine, scope);
  if (status == napi_ok) {
    *result = scope;
  }
  return status;
}

napi_status napi_close_context_group_handle_scope(napi_context_group group,
                                                  napi_context_group_handle_scope scope) {
  HostEngine* engine = HostEngine::here();
  OSTRA_CHECK_ARG(engine != nullptr && scope != nullptr);
  if (!engine->isInnermostScope(scope)) {
    return napi_handle_scope_mismatch;
  }
  return scope->group == group ? closeScope(engine, scope) : napi_invalid_arg;
}

napi_status napi_create_context_handle_scope(napi_env env, napi_context_handle_scope* result) {
  OSTRA_CHECK_ARG(result != nullptr);
  *result = nullptr;
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr);
  auto* scope = new napi_context_handle_scope__{nullptr};
  napi_status status = openScope(engine, scope);
  if (status == napi_ok) {
    *result = scope;
  }
  return engine->finish(status);
}

napi_status napi_destroy_context_handle_scope(napi_env env, napi_context_handle_scope scope) {
  HostEngine* engine = HostEngine::of(env);
  OSTRA_CHECK_ARG(engine != nullptr && scope != nullptr);
  return engine->finish(closeScope(engine, scope));
}

}  // namespace ostra::host::ext
