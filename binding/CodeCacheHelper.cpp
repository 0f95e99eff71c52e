/*
 * Keeps compiled scripts under their cache keys and turns a script into code-cache bytes for a
 * delegate. Calls enter through the Context methods at the end, which check for the JS thread and
 * pass to that Context's helper. A helper whose Context has a parent sends lookups and keeping
 * back through the parent's Context methods, so the scripts end up in the map of the topmost
 * Context. Generating bytes touches neither the map nor the parent.
 */
#include "binding/CodeCacheHelper.h"

#include "binding/CodeCacheData.h"
#include "binding/CodeCacheDelegate.h"
#include "binding/Context.h"
#include "binding/NapiStatus.h"
#include "napi/NapiFunctions.h"
#include "support/diagnostics/Logger.h"
#include "support/diagnostics/TraceSite.h"

namespace vesk::krel {

CodeCacheHelper::CodeCacheHelper(const std::shared_ptr<Context>& context) : context_(context) {}

CodeCacheHelper::~CodeCacheHelper() {
  std::shared_ptr<Context> context = context_.lock();
  if (context == nullptr) {
    return;
  }
  // Each reference was created with a count of 1 in cacheScript and is owned by this map, so it is
  // deleted here exactly once.
  for (auto& [key, reference] : cachedScripts_) {
    checkNAPIStatus(*context, napi_delete_script_reference(context->env, reference));
  }
}

napi_script CodeCacheHelper::getCachedScript(const ScriptCacheKey& key) {
  std::shared_ptr<Context> context = context_.lock();
  if (context == nullptr) {
    return nullptr;
  }
  // The step repeats at each level: with a child, its parent and a grandparent, only the
  // grandparent's map is searched.
  if (context->parent != nullptr) {
    return context->parent->getCachedScript(key);
  }
  auto found = cachedScripts_.find(key);
  if (found == cachedScripts_.end()) {
    return nullptr;
  }
  napi_script script = nullptr;
  // A reference that cannot be read gives null, which the caller sees as a plain miss.
  if (!checkNAPIStatus(*context,
                       napi_get_script_reference_value(context->env, found->second, &script))) {
    return nullptr;
  }
  return script;
}

void CodeCacheHelper::cacheScript(const ScriptCacheKey& key, const napi_script& script) {
  std::shared_ptr<Context> context = context_.lock();
  if (context == nullptr) {
    return;
  }
  if (context->parent != nullptr) {
    context->parent->cacheUnboundScript(key, script);
    return;
  }
  // Tested before the reference is made: emplace would not replace an existing entry, and the new
  // reference would then have no owner to delete it.
  if (cachedScripts_.contains(key)) {
    return;
  }
  napi_script_reference reference = nullptr;
  if (checkNAPIStatus(*context,
                      napi_create_script_reference(context->env, script, 1, &reference))) {
    cachedScripts_.emplace(key, reference);
  }
}

bool CodeCacheHelper::addPendingScriptForCodeCache(const ScriptCacheKey& key,
                                                   const napi_script& script,
                                                   const napi_value& source) {
  std::shared_ptr<Context> context = context_.lock();
  if (context == nullptr) {
    return false;
  }
  if (context->parent != nullptr) {
    return context->parent->addPendingScriptForCodeCache(key, script, source);
  }
  // No code-cache session is open: the caller generates at once.
  return false;
}

void CodeCacheHelper::generateCodeCacheForScript(const ScriptCacheKey& key,
                                                 const napi_script& script,
                                                 const napi_value& source,
                                                 CodeCacheDelegate* delegate) {
  utils::TraceDuration trace(" Vesk", "NAPICodeCacheHelper::generateCodeCacheForScript");
  std::shared_ptr<Context> context = context_.lock();
  if (context == nullptr) {
    return;
  }
  napi_code_cache_data data = nullptr;
  checkNAPIStatus(*context, napi_create_code_cache_data(script, source, &data));
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  checkNAPIStatus(*context, napi_get_value_code_cache(data, &bytes, &length));
  std::shared_ptr<CodeCacheData> made;
  // The bytes were obtained from data, so the CodeCacheData is built from them before data is
  // destroyed. Null bytes or a zero length leave made empty.
  if (data != nullptr) {
    if (bytes != nullptr && length != 0) {
      made = std::make_shared<CodeCacheData>(bytes, length);
    }
    checkNAPIStatus(*context, napi_destory_code_cache_data(data));
  }
  if (made == nullptr) {
    utils::Logger::logWithLevel(utils::LogLevel::Warn,
                                "The code cache was not generated properly for", key.toString());
  }
  // Reached after a failed generation too, so the delegate must accept an empty pointer; only an
  // expired Context skips the call.
  delegate->storeCodeCache(key, made);
}

CodeCacheHelper* Context::cacheHelper() {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  if (codeCacheHelper == nullptr) {
    // shared_from_this needs a shared_ptr that already owns the Context, so this cannot run from
    // its constructor. The helper holds the Context weakly, which avoids an ownership cycle.
    codeCacheHelper = std::make_unique<CodeCacheHelper>(shared_from_this());
  }
  return codeCacheHelper.get();
}

napi_script Context::getCachedScript(const ScriptCacheKey& key) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  return cacheHelper()->getCachedScript(key);
}

void Context::cacheUnboundScript(const ScriptCacheKey& key, const napi_script& script) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  cacheHelper()->cacheScript(key, script);
}

bool Context::addPendingScriptForCodeCache(const ScriptCacheKey& key, const napi_script& script,
                                           const napi_value& source) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  return cacheHelper()->addPendingScriptForCodeCache(key, script, source);
}

}  // namespace vesk::krel
