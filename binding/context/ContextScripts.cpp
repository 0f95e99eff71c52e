// Calling JavaScript functions and reading where their exceptions arose.

#include <string>

#include "binding/context/Context.h"
#include "binding/context/NapiStatus.h"
#include "binding/scripts/CodeCacheDelegate.h"
#include "binding/scripts/CodeCacheHelper.h"
#include "binding/scripts/MessageSource.h"
#include "binding/scripts/RunScriptOptions.h"
#include "binding/scripts/TryCatchResult.h"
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
  napi_value exception = nullptr;
  unchecked(napi_get_and_clear_last_exception(env, &exception));
  return exception;
}

// The pending exception of a failed engine call; null when the failure left
// none.
napi_value pendingExceptionAfter(napi_env env, napi_status status) {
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
    record.setException(exception, context.convertNAPIMessageSource(exception), false);
    if (options.logRuntimeExceptions) {
      context.logNAPIexception(exception, false);
    }
  } else {
    // Either way of running, a failure must not read as success with undefined.
    record.setException(makeErrorValue(context, "Failed to execute script."), nullptr, false);
  }
}

// The compile options of the host's napi_compile_script.
enum CompileOption : int {
  kNoCompileOptions = 0,
  kConsumeCodeCache = 1,
  kEagerCompile = 2,
};

// A script's source and resource name as engine strings.
struct ScriptTexts {
  napi_value source = nullptr;
  napi_value resource = nullptr;
};

// Checks the argument types and coerces both to strings; a wrong type leaves
// an Error in the record and answers false.
bool coerceScriptArguments(Context& context, napi_value source, napi_value resourceName,
                           TryCatchResult& record, ScriptTexts& texts) {
  if (!context.isString(source)) {
    record.setException(makeErrorValue(context, "Invalid source type. Expected string."), nullptr,
                        false);
    return false;
  }
  const bool defaultName = context.isNull(resourceName) || context.isUndefined(resourceName);
  if (!defaultName && !context.isString(resourceName)) {
    record.setException(makeErrorValue(context, "Invalid resourceName type. Expected string."),
                        nullptr, false);
    return false;
  }
  napi_env env = context.env;
  checkNAPIStatus(context, napi_coerce_to_string(env, source, &texts.source));
  if (defaultName) {
    const std::string& name = defaultResourceName();
    checkNAPIStatus(context,
                    napi_create_string_utf8(env, name.data(), name.size(), &texts.resource));
  } else {
    checkNAPIStatus(context, napi_coerce_to_string(env, resourceName, &texts.resource));
  }
  return true;
}

// Compiles the script, asking the delegate for code-cache bytes first,
// checking whether the engine took them and freeing them after. A failed
// compile leaves its exception in the record and answers false; `mode` is the
// delegate's answer.
bool compileScript(Context& context, const ScriptTexts& texts, napi_value resourceName,
                   const RunScriptOptions& options, TryCatchResult& record, int32_t& mode,
                   napi_script& script) {
  napi_env env = context.env;
  const ScriptCacheKey& key = options.cacheKey;
  CodeCacheDelegate* delegate = options.codeCacheDelegate;
  std::shared_ptr<utils::Buffer> bytes;
  if (delegate != nullptr && key.isValid()) {
    mode = delegate->requestCodeCache(key, bytes);
  }
  utils::TraceDuration compile("Vesk", "NAPI::Script::Compile", "useCache",
                               mode == CodeCacheDelegate::kUseCodeCache, "generateCache",
                               mode == CodeCacheDelegate::kGenerateCodeCache);
  napi_code_cache_data cacheData = nullptr;
  int option = kNoCompileOptions;
  if (mode == CodeCacheDelegate::kGenerateCodeCache) {
    option = delegate->compileModeForCodeCache() == 1 ? kEagerCompile : kNoCompileOptions;
  } else if (mode == CodeCacheDelegate::kUseCodeCache) {
    option = kConsumeCodeCache;
    checkNAPIStatus(context, napi_create_code_cache_data_from_buffer(
                                 bytes == nullptr ? nullptr : bytes->data(),
                                 bytes == nullptr ? 0 : bytes->size(), &cacheData));
  }
  napi_status status = napi_ok;
  {
    CodeGenerationScope allowed(env);
    status = napi_compile_script(env, texts.source, texts.resource, option, &cacheData, &script);
  }
  if (status == napi_ok) {
    // A failed query leaves `accepted` true.
    bool accepted = true;
    if (cacheData != nullptr) {
      unchecked(napi_code_cache_data_is_valid(cacheData, &accepted));
    }
    if (!accepted && delegate != nullptr) {
      delegate->storeCodeCache(key, nullptr);
      utils::Logger::logWithLevel(utils::LogLevel::Verbose, "Code cache was rejected for",
                                  context.valueToString(resourceName));
    }
  } else if (napi_value exception = pendingExceptionAfter(env, status)) {
    record.setException(exception, context.convertNAPIMessageSource(exception), true);
    if (options.logCompileExceptions) {
      context.logNAPIexception(exception, false);
    }
  } else {
    record.setException(makeErrorValue(context, "Error during parsing script"), nullptr, true);
  }
  // The bytes handed to the engine are freed whatever the compile gave.
  if (cacheData != nullptr) {
    checkNAPIStatus(context, napi_destory_code_cache_data(cacheData));
  }
  return status == napi_ok;
}

void runCompiledScript(Context& context, napi_script script, const RunScriptOptions& options,
                       TryCatchResult& record) {
  utils::TraceDuration run("Vesk", "napi::Context::run");
  napi_value result = nullptr;
  napi_status status = napi_ok;
  {
    CodeGenerationScope allowed(context.env);
    status = napi_run_compiled_script(context.env, script, &result);
  }
  recordRun(context, status, result, options, record);
}

// After a fresh compile under a valid key: keeps the compiled script when
// asked, and makes the code cache the delegate asked for.
void keepForCodeCache(Context& context, const RunScriptOptions& options, int32_t mode,
                      napi_script script, napi_value sourceText) {
  const ScriptCacheKey& key = options.cacheKey;
  if (options.keepCompiledScript) {
    context.cacheUnboundScript(key, script);
  }
  if (mode == CodeCacheDelegate::kGenerateCodeCache &&
      !context.addPendingScriptForCodeCache(key, script, sourceText)) {
    context.cacheHelper()->generateCodeCacheForScript(key, script, sourceText,
                                                      options.codeCacheDelegate);
  }
}

}  // namespace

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
  runScript(source, resourceName, options, record);
  // A held exception has been logged; it is neither returned nor thrown.
  if (isEmpty(record.result())) {
    return makeUndefinedValue(*this);
  }
  return record.result();
}

void Context::runScript(const napi_value& source, const napi_value& resourceName,
                        const RunScriptOptions& options, TryCatchResult& record) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  utils::TraceDuration trace("Vesk", "Context::runScript");
  ScriptTexts texts;
  if (!coerceScriptArguments(*this, source, resourceName, record, texts)) {
    return;
  }

  // A host without the query takes the compiled path.
  bool cachingSupported = true;
  unchecked(napi_is_code_caching_supported(&cachingSupported));
  if (!cachingSupported) {
    utils::TraceDuration run("JS", "runScript");
    CodeGenerationScope allowed(env);
    napi_value result = nullptr;
    napi_status status = napi_run_script(env, texts.source, texts.resource, &result);
    recordRun(*this, status, result, options, record);
    return;
  }

  const ScriptCacheKey& key = options.cacheKey;
  const bool keyIsValid = key.isValid();
  napi_script script = nullptr;
  bool fromCache = false;
  if (keyIsValid) {
    script = getCachedScript(key);
    // A failed query leaves `empty` true: the script is compiled anew.
    bool empty = true;
    unchecked(napi_is_script_empty(env, script, &empty));
    fromCache = !empty;
  }

  int32_t mode = CodeCacheDelegate::kNoCodeCache;
  if (!fromCache && !compileScript(*this, texts, resourceName, options, record, mode, script)) {
    return;
  }
  runCompiledScript(*this, script, options, record);
  if (!fromCache && keyIsValid) {
    keepForCodeCache(*this, options, mode, script, texts.source);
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
  return callAsFunction(function, makeUndefinedValue(*this), 0, nullptr, exception, false);
}

std::unique_ptr<MessageSource> Context::convertNAPIMessageSource(const napi_value& message) const {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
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
  logException(exception, source.get(), isParserError);
}

}  // namespace vesk::krel
