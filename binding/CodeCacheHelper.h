#pragma once

#include <memory>
#include <unordered_map>

#include "binding/ScriptCacheKey.h"
#include "napi/NapiTypes.h"

namespace vesk::krel {

class CodeCacheDelegate;
class Context;

// The per-Context store of compiled scripts, made on first use. A virtual
// Context keeps nothing of its own: it hands keeping and lookups to its
// parent. JS thread only.
class CodeCacheHelper {
 public:
  explicit CodeCacheHelper(const std::shared_ptr<Context>& context);
  CodeCacheHelper(const CodeCacheHelper&) = delete;
  CodeCacheHelper& operator=(const CodeCacheHelper&) = delete;
  // Deletes the kept scripts' references while the Context is alive.
  ~CodeCacheHelper();

  // The kept script of the key; null for none.
  napi_script getCachedScript(const ScriptCacheKey& key);
  // Keeps the script under the key; the first one kept stays.
  void cacheScript(const ScriptCacheKey& key, const napi_script& script);
  // Queues the script for code cache at the end of a code-cache session;
  // false when none is open, and then the caller generates at once.
  bool addPendingScriptForCodeCache(const ScriptCacheKey& key, const napi_script& script,
                                    const napi_value& source);
  // Makes the script's code-cache bytes and hands them (or an empty pointer)
  // to the delegate, which must not be null.
  void generateCodeCacheForScript(const ScriptCacheKey& key, const napi_script& script,
                                  const napi_value& source, CodeCacheDelegate* delegate);

 private:
  std::weak_ptr<Context> context_;
  std::unordered_map<ScriptCacheKey, napi_script_reference> cachedScripts_;
};

}  // namespace vesk::krel
