// Calling JavaScript functions and reading where their exceptions arose.

#include <string>

#include "binding/Context.h"
#include "binding/DurationTrace.h"
#include "binding/MessageSource.h"
#include "binding/NapiStatus.h"
#include "binding/TryCatchResult.h"
#include "entry/NapiFunctions.h"

namespace vesk::krel {

namespace {

// Allows code generation from strings for its lifetime when the environment
// does not already.
class CodeGenerationScope {
 public:
  explicit CodeGenerationScope(napi_env env) : env_(env) {
    bool allowed = false;
    napi_is_code_generation_from_strings_allowed(env_, &allowed);
    if (!allowed) {
      napi_allow_code_generation_from_strings(env_, true);
      restore_ = true;
    }
  }
  ~CodeGenerationScope() {
    if (restore_) {
      napi_allow_code_generation_from_strings(env_, false);
    }
  }
  CodeGenerationScope(const CodeGenerationScope&) = delete;
  CodeGenerationScope& operator=(const CodeGenerationScope&) = delete;

 private:
  napi_env env_;
  bool restore_ = false;
};

// One text of an exception's message: its length first, then the text.
template <typename Query>
std::string messageText(napi_env env, napi_value message, Query query) {
  size_t length = 0;
  query(env, message, nullptr, 0, &length);
  std::string text(length, '\0');
  if (length > 0) {
    query(env, message, text.data(), length, nullptr);
  }
  return text;
}

napi_value takePendingException(napi_env env) {
  napi_value exception = nullptr;
  napi_get_and_clear_last_exception(env, &exception);
  return exception;
}

}  // namespace

napi_value Context::callAsFunction(napi_value function, napi_value thisValue, size_t argc,
                                   const napi_value* argv) {
  DurationTrace trace("Vesk", "Context::callAsFunction");
  if (isEmpty(function)) {
    return makeUndefinedValue(*this);
  }
  napi_value result = nullptr;
  napi_status status = napi_call_function(env, thisValue, function, argc, argv, &result);
  if (status == napi_ok) {
    return result;
  }
  if (status == napi_pending_exception) {
    logNAPIexception(takePendingException(env), false);
  }
  return makeUndefinedValue(*this);
}

napi_value Context::callAsFunction(napi_value function, napi_value thisValue, size_t argc,
                                   const napi_value* argv, napi_value* exception, bool log) {
  DurationTrace trace("Vesk", "Context::callAsFunction");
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
    if (log) {
      logNAPIexception(thrown, false);
    }
  }
  return makeUndefinedValue(*this);
}

void Context::callAsFunction(TryCatchResult& record, napi_value function, napi_value thisValue,
                             size_t argc, const napi_value* argv) {
  DurationTrace trace("Vesk", "Context::callAsFunction");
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
    logNAPIexception(thrown, false);
  } else {
    record.setResult(makeUndefinedValue(*this));
  }
}

napi_value Context::enableScriptCompilation(const napi_value& function, napi_value* exception) {
  CodeGenerationScope allowed(env);
  return callAsFunction(function, makeUndefinedValue(*this), 0, nullptr, exception, false);
}

std::unique_ptr<MessageSource> Context::convertNAPIMessageSource(const napi_value& message) const {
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
  std::unique_ptr<MessageSource> source = convertNAPIMessageSource(exception);
  logException(exception, source.get(), isParserError);
}

}  // namespace vesk::krel
