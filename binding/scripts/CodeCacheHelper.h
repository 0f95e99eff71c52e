#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "binding/scripts/CodeCacheInputData.h"
#include "binding/scripts/ScriptCacheKey.h"
#include "napi/NapiTypes.h"

namespace vesk::krel {

class CodeCacheDelegate;
class Context;

// The per-Context store of compiled scripts and of the scripts waiting for
// code cache, made on first use. A virtual Context keeps nothing of its own:
// it hands sessions, queueing, keeping and lookups to its parent. A destroyed
// Context keeps nothing at all. JS thread only.
class CodeCacheHelper {
 public:
  explicit CodeCacheHelper(const std::shared_ptr<Context>& context);
  CodeCacheHelper(const CodeCacheHelper&) = delete;
  CodeCacheHelper& operator=(const CodeCacheHelper&) = delete;
  // Deletes the kept scripts' references while the Context is alive.
  ~CodeCacheHelper();

  // The open-session count after the start.
  uint32_t startCodeCacheSession();
  // 0 when no session was open; 1 when this closed the outermost one, which
  // hands the queued scripts' code cache to the delegate; else the count
  // before the stop.
  uint32_t stopCodeCacheSession(CodeCacheDelegate* delegate);
  // Generates code cache for every queued script, in one handle scope, and
  // empties the queue. Without a delegate the queue is dropped with a warning.
  void generateCodeCacheForPendingScripts(CodeCacheDelegate* delegate);

  // The kept script of the key, else the queued one; null for none.
  napi_script getCachedScript(const ScriptCacheKey& key);
  // Keeps the script under the key; the first one kept stays.
  void cacheScript(const ScriptCacheKey& key, const napi_script& script);
  // Queues the script for code cache at the end of a code-cache session (the
  // first one queued under a key stays); false when none is open, and then the
  // caller generates at once.
  bool addPendingScriptForCodeCache(const ScriptCacheKey& key, const napi_script& script,
                                    const napi_value& source);
  // Makes the script's code-cache bytes and hands them (or an empty pointer)
  // to the delegate, which must not be null.
  void generateCodeCacheForScript(const ScriptCacheKey& key, const napi_script& script,
                                  const napi_value& source, CodeCacheDelegate* delegate);

 private:
  // The owning Context while it lives and is not destroyed.
  std::shared_ptr<Context> liveContext() const;

  uint32_t sessionDepth_ = 0;
  std::weak_ptr<Context> context_;
  std::unordered_map<ScriptCacheKey, std::unique_ptr<CodeCacheInputData>> pendingScripts_;
  std::unordered_map<ScriptCacheKey, napi_script_reference> cachedScripts_;
};

}  // namespace vesk::krel
