/*
 * Keeps compiled scripts by key and holds back code-cache generation until the outermost session
 * closes. The Context methods at the end make the helper on first use and pass their calls to it.
 * For sessions, queueing, keeping and lookups, a child Context's helper calls the matching method
 * on the parent, so the maps and the session count in use are those of the topmost Context. The
 * last stop turns the queue into bytes for the delegate and empties it, while kept scripts stay
 * until the helper goes.
 */
#include "binding/scripts/CodeCacheHelper.h"

#include "binding/context/Context.h"
#include "binding/context/NAPIScopes.h"
#include "binding/context/NapiStatus.h"
#include "binding/scripts/CodeCacheData.h"
#include "binding/scripts/CodeCacheDelegate.h"
#include "binding/scripts/NAPICodeCacheInputData.h"
#include "napi/NapiFunctions.h"
#include "support/diagnostics/Logger.h"
#include "support/diagnostics/TraceSite.h"

namespace vesk::krel {

// Held weakly because the Context owns this helper: a shared pointer here would make a cycle, and
// neither would be freed.
CodeCacheHelper::CodeCacheHelper(const std::shared_ptr<Context>& context) : context_(context) {}

CodeCacheHelper::~CodeCacheHelper() {
  std::shared_ptr<Context> context = context_.lock();
  if (context != nullptr) {
    for (auto& [key, reference] : cachedScripts_) {
      checkNAPIStatus(*context, napi_delete_script_reference(context->env, reference));
    }
  }
  cachedScripts_.clear();
  // Each record releases its own references while the Context lives.
  pendingScripts_.clear();
}

std::shared_ptr<Context> CodeCacheHelper::liveContext() const {
  std::shared_ptr<Context> context = context_.lock();
  // A destroyed Context has no engine left, and a destroyed child no parent.
  if (context == nullptr || context->destroyed.load()) {
    return nullptr;
  }
  return context;
}

uint32_t CodeCacheHelper::startCodeCacheSession() {
  std::shared_ptr<Context> context = liveContext();
  // Counting in the parent lets sessions opened from several child Contexts nest as one, so only
  // the last stop among them generates.
  if (context != nullptr && context->parent != nullptr) {
    return context->parent->startCodeCacheSession();
  }
  return ++sessionDepth_;
}

uint32_t CodeCacheHelper::stopCodeCacheSession(CodeCacheDelegate* delegate) {
  std::shared_ptr<Context> context = liveContext();
  if (context != nullptr && context->parent != nullptr) {
    return context->parent->stopCodeCacheSession(delegate);
  }
  // An unmatched stop must not decrement: the unsigned count would wrap from 0 to 4294967295 and
  // read as an open session.
  if (sessionDepth_ == 0) {
    return 0;
  }
  // With two sessions open, the first stop leaves 1 and returns 2; the second leaves 0, generates
  // and returns 1.
  uint32_t before = sessionDepth_--;
  if (sessionDepth_ == 0) {
    generateCodeCacheForPendingScripts(delegate);
    return 1;
  }
  return before;
}

void CodeCacheHelper::generateCodeCacheForPendingScripts(CodeCacheDelegate* delegate) {
  std::shared_ptr<Context> context = liveContext();
  if (context == nullptr) {
    return;
  }
  if (delegate == nullptr) {
    if (!pendingScripts_.empty()) {
      utils::Logger::logWithLevel(utils::LogLevel::Warn,
                                  "No code-cache delegate at the session's close; scripts dropped:",
                                  pendingScripts_.size());
      pendingScripts_.clear();
    }
    return;
  }
  NAPIHandleScope scope(context.get());
  for (auto& [key, record] : pendingScripts_) {
    generateCodeCacheForScript(key, record->script(), record->source(), delegate);
  }
  pendingScripts_.clear();
}

napi_script CodeCacheHelper::getCachedScript(const ScriptCacheKey& key) {
  std::shared_ptr<Context> context = liveContext();
  if (context == nullptr) {
    return nullptr;
  }
  if (context->parent != nullptr) {
    return context->parent->getCachedScript(key);
  }
  auto found = cachedScripts_.find(key);
  if (found == cachedScripts_.end()) {
    // Queueing a script does not add it to cachedScripts_, so the queue is searched too; such a
    // script is found only until the queue is emptied.
    auto pending = pendingScripts_.find(key);
    return pending == pendingScripts_.end() ? nullptr : pending->second->script();
  }
  napi_script script = nullptr;
  if (!checkNAPIStatus(*context,
                       napi_get_script_reference_value(context->env, found->second, &script))) {
    return nullptr;
  }
  return script;
}

void CodeCacheHelper::cacheScript(const ScriptCacheKey& key, const napi_script& script) {
  std::shared_ptr<Context> context = liveContext();
  if (context == nullptr) {
    return;
  }
  if (context->parent != nullptr) {
    context->parent->cacheUnboundScript(key, script);
    return;
  }
  // Checked before the reference is made: emplace would refuse a duplicate key, and the new
  // reference would then have no entry through which to delete it.
  if (cachedScripts_.contains(key)) {
    return;
  }
  napi_script_reference reference = nullptr;
  // The count of 1 keeps the script alive until the destructor deletes the reference.
  if (checkNAPIStatus(*context,
                      napi_create_script_reference(context->env, script, 1, &reference))) {
    cachedScripts_.emplace(key, reference);
  }
}

bool CodeCacheHelper::addPendingScriptForCodeCache(const ScriptCacheKey& key,
                                                   const napi_script& script,
                                                   const napi_value& source) {
  std::shared_ptr<Context> context = liveContext();
  if (context == nullptr) {
    return false;
  }
  // Asked before the local count: a child with a live parent counts its sessions there, so its own
  // sessionDepth_ stays 0 and would refuse the script.
  if (context->parent != nullptr) {
    return context->parent->addPendingScriptForCodeCache(key, script, source);
  }
  if (sessionDepth_ == 0) {
    return false;
  }
  // A duplicate key keeps the first record and still returns true, since the queued record already
  // stands for that key.
  if (!pendingScripts_.contains(key)) {
    pendingScripts_.emplace(key, std::make_unique<NAPICodeCacheInputData>(context, script, source));
  }
  return true;
}

void CodeCacheHelper::generateCodeCacheForScript(const ScriptCacheKey& key,
                                                 const napi_script& script,
                                                 const napi_value& source,
                                                 CodeCacheDelegate* delegate) {
  utils::TraceDuration trace(" Vesk", "NAPICodeCacheHelper::generateCodeCacheForScript");
  std::shared_ptr<Context> context = liveContext();
  if (context == nullptr) {
    return;
  }
  napi_code_cache_data data = nullptr;
  checkNAPIStatus(*context, napi_create_code_cache_data(script, source, &data));
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  checkNAPIStatus(*context, napi_get_value_code_cache(data, &bytes, &length));
  std::shared_ptr<CodeCacheData> made;
  if (data != nullptr) {
    if (bytes != nullptr && length != 0) {
      // Copied before napi_destory_code_cache_data below, because the engine's bytes must not be
      // read once their data object is destroyed.
      made = std::make_shared<CodeCacheData>(bytes, length);
    }
    checkNAPIStatus(*context, napi_destory_code_cache_data(data));
  }
  if (made == nullptr) {
    utils::Logger::logWithLevel(utils::LogLevel::Warn,
                                "The code cache was not generated properly for", key.toString());
  }
  delegate->storeCodeCache(key, made);
}

CodeCacheHelper* Context::cacheHelper() {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  // shared_from_this needs a shared pointer that already owns the Context, so the first call
  // cannot come from the Context's constructor.
  if (codeCacheHelper == nullptr) {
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

uint32_t Context::startCodeCacheSession() {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  return cacheHelper()->startCodeCacheSession();
}

uint32_t Context::stopCodeCacheSession(CodeCacheDelegate* delegate) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  return cacheHelper()->stopCodeCacheSession(delegate);
}

void Context::generateCodeCacheForPendingScripts(CodeCacheDelegate* delegate) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  cacheHelper()->generateCodeCacheForPendingScripts(delegate);
}

bool Context::addPendingScriptForCodeCache(const ScriptCacheKey& key, const napi_script& script,
                                           const napi_value& source) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  // False also comes back when the Context is destroyed, not only when no session is open.
  return cacheHelper()->addPendingScriptForCodeCache(key, script, source);
}

}  // namespace vesk::krel
