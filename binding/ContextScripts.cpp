// Calling JavaScript functions and reading where their exceptions arose.

#include <string>

#include "binding/CodeCacheDelegate.h"
#include "binding/CodeCacheHelper.h"
#include "binding/Context.h"
#include "binding/MessageSource.h"
#include "binding/NapiStatus.h"
#include "binding/RunScriptOptions.h"
#include "binding/TryCatchResult.h"
#include "napi/NapiFunctions.h"
#include "support/diagnostics/Logger.h"
#include "support/diagnostics/TraceSite.h"
#include "support/text/StringConversion.h"

namespace vesk::krel {

namespace {

// Allows code generation from strings for its lifetime when the environment
// does not already. The policy calls are unchecked: a failed query leaves
// `allowed` false, so the scope allows and later restores.
class CodeGenerationScope {
 public:
  // Scopes nest: only one that found the permission off turns it off again. If
  // enableScriptCompilation calls a function that leads back into runScript, the inner scope sees
  // it allowed, keeps restore_ false and leaves it on for the rest of the outer call.
  explicit CodeGenerationScope(napi_env env) : env_(env) {
    bool allowed = false;
    unchecked(napi_is_code_generation_from_strings_allowed(env_, &allowed));
    if (!allowed) {
      unchecked(napi_allow_code_generation_from_strings(env_, true));
      restore_ = true;
    }
  }
  ~CodeGenerationScope() {
    if (restore_) {
      unchecked(napi_allow_code_generation_from_strings(env_, false));
    }
  }
  // A copy would carry restore_ along and withdraw the permission when it died, while the first
  // scope still needed it.
  CodeGenerationScope(const CodeGenerationScope&) = delete;
  CodeGenerationScope& operator=(const CodeGenerationScope&) = delete;

 private:
  napi_env env_;
  bool restore_ = false;
};

// One text of an exception's message: its length first, then the text. A
// failed query leaves the length 0 or the text NULs: unchecked.
template <typename Query>
std::string messageText(napi_env env, napi_value message, Query query) {
  // The first query passes no buffer and only asks for the length; the second fills a string of
  // just that size. A length of 0 skips the second query and gives the empty string.
  size_t length = 0;
  unchecked(query(env, message, nullptr, 0, &length));
  std::string text(length, '\0');
  if (length > 0) {
    unchecked(query(env, message, text.data(), length, nullptr));
  }
  return text;
}

// Part of the failure pattern itself, so not reported through it: a failure
// leaves the exception null.
napi_value takePendingException(napi_env env) {
  // Clearing matters as much as reading: while an exception is pending, later engine calls that
  // may run JavaScript fail, including those that describe and log this one.
  napi_value exception = nullptr;
  unchecked(napi_get_and_clear_last_exception(env, &exception));
  return exception;
}

// The pending exception of a failed engine call; null when the failure left
// none.
napi_value pendingExceptionAfter(napi_env env, napi_status status) {
  // Three places are asked in turn: the status itself, the extended error info, then the engine.
  // The info has to be read before another engine call replaces it.
  const napi_extended_error_info* info = nullptr;
  bool pending = status == napi_pending_exception;
  if (!pending && napi_get_last_error_info(env, &info) == napi_ok && info != nullptr) {
    pending = info->error_code == napi_pending_exception;
  }
  // As in checkNAPIStatus: some failures leave their exception pending under
  // another status. A failed query leaves `pending` false.
  if (!pending) {
    unchecked(napi_is_exception_pending(env, &pending));
  }
  return pending ? takePendingException(env) : nullptr;
}

// Built once on first use and kept for the life of the process, so the reference and its character
// data stay valid for callers.
const std::string& defaultResourceName() {
  static const std::string res = "unknown script";
  return res;
}

// Puts the outcome of running a script in the record.
void recordRun(Context& context, napi_status status, napi_value result,
               const RunScriptOptions& options, TryCatchResult& record) {
  if (status == napi_ok) {
    record.setResult(result);
  } else if (napi_value exception = pendingExceptionAfter(context.env, status)) {
    // The exception is already cleared from the engine here, so reading its source details can
    // succeed. It goes into the record whether or not the options ask for logging.
    record.setException(exception, context.convertNAPIMessageSource(exception), false);
    if (options.logRuntimeExceptions) {
      context.logNAPIexception(exception, false);
    }
  } else {
    // Either way of running, a failure must not read as success with undefined.
    record.setException(makeErrorValue(context, "Failed to execute script."), nullptr, false);
  }
}

}  // namespace

// A text that cannot be converted arrives as a null handle, which the type checks further on
// reject, so the caller gets undefined.
napi_value Context::runScript(const std::string& source, const std::string& resourceName) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  utils::TraceDuration trace("Vesk", "Context::runScript", "filename", resourceName);
  return runScript(makeStringValue(source), makeStringValue(resourceName));
}

napi_value Context::runScript(const std::wstring& source, const std::wstring& resourceName) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  utils::TraceDuration trace("Vesk", "Context::runScript", "filename", resourceName);
  return runScript(makeStringValue(utils::castToUtf8String(source)),
                   makeStringValue(utils::castToUtf8String(resourceName)));
}

napi_value Context::runScript(const napi_value& source, const napi_value& resourceName) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  utils::TraceDuration trace("Vesk", "Context::runScript");
  TryCatchResult record;
  RunScriptOptions options;
  options.logCompileExceptions = true;
  options.logRuntimeExceptions = true;
  // The four-argument overload reports through the record alone, so both logging options are set
  // above to make compile and run exceptions visible to callers that only receive a value.
  runScript(source, resourceName, options, record);
  // A held exception has been logged; it is neither returned nor thrown.
  if (isEmpty(record.result())) {
    return makeUndefinedValue(*this);
  }
  return record.result();
}

// Control passes through type checks, a store lookup, a compile if the lookup found nothing, the
// run, and last the storing of a new script. A failed check or compile returns early with its
// exception in the record, so the run step has a compiled script to work on.
void Context::runScript(const napi_value& source, const napi_value& resourceName,
                        const RunScriptOptions& options, TryCatchResult& record) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  utils::TraceDuration trace("Vesk", "Context::runScript");
  if (!isString(source)) {
    record.setException(makeErrorValue(*this, "Invalid source type. Expected string."), nullptr,
                        false);
    return;
  }
  // Only JavaScript null and undefined select the default name. A null handle is neither, since
  // the type tests answer false for it, and is rejected just below.
  const bool defaultName = isNull(resourceName) || isUndefined(resourceName);
  if (!defaultName && !isString(resourceName)) {
    record.setException(makeErrorValue(*this, "Invalid resourceName type. Expected string."),
                        nullptr, false);
    return;
  }
  napi_value sourceText = nullptr;
  // Both values are known to be strings by now, so the coercion cannot call a toString written in
  // JavaScript.
  checkNAPIStatus(*this, napi_coerce_to_string(env, source, &sourceText));
  napi_value resourceText = nullptr;
  if (defaultName) {
    const std::string& name = defaultResourceName();
    checkNAPIStatus(*this, napi_create_string_utf8(env, name.data(), name.size(), &resourceText));
  } else {
    checkNAPIStatus(*this, napi_coerce_to_string(env, resourceName, &resourceText));
  }

  // A host without the query takes the compiled path.
  bool cachingSupported = true;
  unchecked(napi_is_code_caching_supported(&cachingSupported));
  // Compiling and running are one engine call on this path, so a syntax error is recorded like a
  // runtime one and follows logRuntimeExceptions. The cache key, the delegate and
  // keepCompiledScript play no part.
  if (!cachingSupported) {
    utils::TraceDuration run("JS", "runScript");
    CodeGenerationScope allowed(env);
    napi_value result = nullptr;
    napi_status status = napi_run_script(env, sourceText, resourceText, &result);
    recordRun(*this, status, result, options, record);
    return;
  }

  const ScriptCacheKey& key = options.cacheKey;
  const bool keyIsValid = key.isValid();
  CodeCacheDelegate* delegate = options.codeCacheDelegate;
  napi_script script = nullptr;
  bool fromCache = false;
  // An invalid key keeps the script away from both the store and the delegate: it is compiled, run
  // and then dropped.
  if (keyIsValid) {
    script = getCachedScript(key);
    // A failed query leaves `empty` true: the script is compiled anew.
    bool empty = true;
    unchecked(napi_is_script_empty(env, script, &empty));
    fromCache = !empty;
  }

  // The mode leaves kNoCodeCache only when a delegate answers for a valid key, which is why the
  // branches below use the delegate without a null test.
  int32_t mode = CodeCacheDelegate::kNoCodeCache;
  if (!fromCache) {
    std::shared_ptr<utils::Buffer> bytes;
    if (delegate != nullptr && keyIsValid) {
      mode = delegate->requestCodeCache(key, bytes);
    }
    utils::TraceDuration compile("Vesk", "NAPI::Script::Compile", "useCache",
                                 mode == CodeCacheDelegate::kUseCodeCache, "generateCache",
                                 mode == CodeCacheDelegate::kGenerateCodeCache);
    napi_code_cache_data cacheData = nullptr;
    int option = 0;
    if (mode == CodeCacheDelegate::kGenerateCodeCache) {
      // Generating passes 2 when the delegate's compile mode is 1 and 0 otherwise; using stored
      // bytes passes 1. With kNoCodeCache the option stays 0.
      option = delegate->compileModeForCodeCache() == 1 ? 2 : 0;
    } else if (mode == CodeCacheDelegate::kUseCodeCache) {
      option = 1;
      // The shared pointer to the bytes lives until the end of the enclosing block, so they
      // outlast both the compile and the destruction of the cache data made from them.
      checkNAPIStatus(*this, napi_create_code_cache_data_from_buffer(
                                 bytes == nullptr ? nullptr : bytes->data(),
                                 bytes == nullptr ? 0 : bytes->size(), &cacheData));
    }
    napi_status status = napi_ok;
    {
      // The inner braces end the permission as soon as the compile returns, before the delegate is
      // called or anything is logged.
      CodeGenerationScope allowed(env);
      status = napi_compile_script(env, sourceText, resourceText, option, &cacheData, &script);
    }
    if (status == napi_ok) {
      // A failed query leaves `accepted` true.
      bool accepted = true;
      if (cacheData != nullptr) {
        unchecked(napi_code_cache_data_is_valid(cacheData, &accepted));
      }
      // Rejected bytes do not stop the script, which has compiled and still runs. The delegate
      // gets null for the key in their place. The mode stays kUseCodeCache, so this call does not
      // go on to generate new bytes.
      if (!accepted && delegate != nullptr) {
        delegate->storeCodeCache(key, nullptr);
        utils::Logger::logWithLevel(utils::LogLevel::Verbose, "Code cache was rejected for",
                                    valueToString(resourceName));
      }
    } else if (napi_value exception = pendingExceptionAfter(env, status)) {
      record.setException(exception, convertNAPIMessageSource(exception), true);
      if (options.logCompileExceptions) {
        logNAPIexception(exception, false);
      }
    } else {
      record.setException(makeErrorValue(*this, "Error during parsing script"), nullptr, true);
    }
    // The bytes handed to the engine are freed whatever the compile gave.
    if (cacheData != nullptr) {
      checkNAPIStatus(*this, napi_destory_code_cache_data(cacheData));
    }
    // The return waits until the cache data has been destroyed; leaving from the failure branches
    // above would leak it.
    if (status != napi_ok) {
      return;
    }
  }

  {
    utils::TraceDuration run("Vesk", "napi::Context::run");
    napi_value result = nullptr;
    napi_status status = napi_ok;
    {
      CodeGenerationScope allowed(env);
      // The permission covers only the run. The result is recorded after the inner block, with the
      // earlier setting back in force.
      status = napi_run_compiled_script(env, script, &result);
    }
    recordRun(*this, status, result, options, record);
  }

  // This happens even when the run threw, because the compiled script is still good for the next
  // call. A script that came from the store is already there and is skipped.
  if (!fromCache && keyIsValid) {
    if (options.keepCompiledScript) {
      cacheUnboundScript(key, script);
    }
    // The order of the tests matters: addPendingScriptForCodeCache has an effect and must be
    // reached only in generate mode. When it returns false, the code cache is generated at once
    // instead of waiting for a session.
    if (mode == CodeCacheDelegate::kGenerateCodeCache &&
        !addPendingScriptForCodeCache(key, script, sourceText)) {
      cacheHelper()->generateCodeCacheForScript(key, script, sourceText, delegate);
    }
  }
}

napi_value Context::callAsFunction(napi_value function, napi_value thisValue, size_t argc,
                                   const napi_value* argv) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  // No slot to hand a thrown exception to: it is logged.
  return callAsFunction(function, thisValue, argc, argv, nullptr, true);
}

napi_value Context::callAsFunction(napi_value function, napi_value thisValue, size_t argc,
                                   const napi_value* argv, napi_value* exception, bool log) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  utils::TraceDuration trace("Vesk", "Context::callAsFunction");
  if (exception != nullptr) {
    *exception = nullptr;
  }
  if (isEmpty(function)) {
    return makeUndefinedValue(*this);
  }
  napi_value result = nullptr;
  napi_status status = napi_call_function(env, thisValue, function, argc, argv, &result);
  if (status == napi_ok) {
    return result;
  }
  if (status == napi_pending_exception) {
    napi_value thrown = takePendingException(env);
    if (exception != nullptr) {
      *exception = thrown;
    }
    if (log && reportsPendingException(*this, thrown)) {
      logNAPIexception(thrown, false);
    }
  }
  return makeUndefinedValue(*this);
}

void Context::callAsFunction(TryCatchResult& record, napi_value function, napi_value thisValue,
                             size_t argc, const napi_value* argv) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  utils::TraceDuration trace("Vesk", "Context::callAsFunction");
  if (isEmpty(function)) {
    record.setException(makeErrorValue(*this, "Invalid function"), nullptr, false);
    return;
  }
  napi_value result = nullptr;
  napi_status status = napi_call_function(env, thisValue, function, argc, argv, &result);
  if (status == napi_ok) {
    record.setResult(result);
  } else if (status == napi_pending_exception) {
    napi_value thrown = takePendingException(env);
    record.setException(thrown, nullptr, false);
    if (reportsPendingException(*this, thrown)) {
      logNAPIexception(thrown, false);
    }
  } else {
    record.setResult(makeUndefinedValue(*this));
  }
}

napi_value Context::enableScriptCompilation(const napi_value& function, napi_value* exception) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  CodeGenerationScope allowed(env);
  // The scope ends after the call returns, so everything the function runs is covered. A thrown
  // exception is not logged; with a null slot the caller sees only undefined.
  return callAsFunction(function, makeUndefinedValue(*this), 0, nullptr, exception, false);
}

std::unique_ptr<MessageSource> Context::convertNAPIMessageSource(const napi_value& message) const {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  // These starting values stand when the engine gives no position: line and column are then 0. The
  // third number is required by the call and discarded.
  int line = 0;
  int column = 0;
  int unused = 0;
  napi_get_sourceDetails(env, message, &line, &column, &unused);
  std::string sourceLine = messageText(env, message, &napi_get_sourceLine);
  std::string sourceFile = messageText(env, message, &napi_get_sourceFile);
  std::string stackTrace = messageText(env, message, &napi_get_stackTrace);
  return std::make_unique<MessageSource>(sourceLine, sourceFile, stackTrace, line, column);
}

void Context::logNAPIexception(const napi_value& exception, bool isParserError) const {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  std::unique_ptr<MessageSource> source = convertNAPIMessageSource(exception);
  // The source is only lent: it is deleted when this method returns, so nothing reached from
  // logException may keep the pointer.
  logException(exception, source.get(), isParserError);
}

}  // namespace vesk::krel
