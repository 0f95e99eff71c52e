#pragma once

#include "binding/scripts/ScriptCacheKey.h"

namespace vesk::krel {

class CodeCacheDelegate;

// How the four-argument Context::runScript compiles, caches and reports.
struct RunScriptOptions {
  // A failure with an exception is also handed to Context::logException.
  bool logCompileExceptions = false;
  bool logRuntimeExceptions = false;
  // Not owned; may be null.
  CodeCacheDelegate* codeCacheDelegate = nullptr;
  ScriptCacheKey cacheKey;
  // Keep the freshly compiled script under cacheKey.
  bool keepCompiledScript = false;
};

}  // namespace vesk::krel
