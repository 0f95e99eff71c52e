#include "binding/scripts/ExceptionLog.h"

#include <exception>
#include <vector>

#include "binding/context/Context.h"
#include "binding/context/NapiStatus.h"
#include "binding/scripts/MessageSource.h"
#include "napi/NapiFunctions.h"
#include "support/diagnostics/Logger.h"
#include "support/diagnostics/ZavAssert.h"

namespace vesk::krel {

using utils::Logger;
using utils::LogLevel;

namespace {

void reportComposeFailure() {
  utils::ZavAssert::instance()->showErrorMessage("Error while writing to stringstream");
}

// The reads below report nothing: a failure here would be logged through the
// very function that asked for the text. A getter that threw leaves its
// exception pending, and it is dropped.
void dropPendingException(napi_env env) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored = nullptr;
    unchecked(napi_get_and_clear_last_exception(env, &ignored));
  }
}

bool isStringValue(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  return value != nullptr && napi_typeof(env, value, &type) == napi_ok && type == napi_string;
}

std::string stringText(napi_env env, napi_value value) {
  size_t length = 0;
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) {
    return {};
  }
  std::vector<char> buffer(length + 1);
  size_t copied = 0;
  if (napi_get_value_string_utf8(env, value, buffer.data(), buffer.size(), &copied) != napi_ok) {
    return {};
  }
  return std::string(buffer.data(), copied);
}

// The property when it is a string, else the empty text (and `found` false).
std::string stringProperty(napi_env env, napi_value object, const char* name,
                           bool* found = nullptr) {
  napi_value value = nullptr;
  if (napi_get_named_property(env, object, name, &value) != napi_ok) {
    dropPendingException(env);
    value = nullptr;
  }
  const bool isString = isStringValue(env, value);
  if (found != nullptr) {
    *found = isString;
  }
  return isString ? stringText(env, value) : std::string();
}

// "name: message" as an Error shows itself, read without calling its
// toString; an object without a message may still carry a stack.
std::string objectText(napi_env env, napi_value object) {
  bool hasMessage = false;
  std::string message = stringProperty(env, object, "message", &hasMessage);
  if (!hasMessage) {
    return stringProperty(env, object, "stack");
  }
  std::string name = stringProperty(env, object, "name");
  if (name.empty() || message.empty()) {
    return name.empty() ? message : name;
  }
  return name + ": " + message;
}

thread_local bool tComposingText = false;

class ComposingMark {
 public:
  ComposingMark() { tComposingText = true; }
  ~ComposingMark() { tComposingText = false; }
  ComposingMark(const ComposingMark&) = delete;
  ComposingMark& operator=(const ComposingMark&) = delete;
};

}  // namespace

std::string exceptionText(const Context& context, napi_value exception) {
  // A getter run below may fail a native call whose exception is logged in turn.
  if (exception == nullptr || tComposingText) {
    return {};
  }
  ComposingMark mark;
  napi_env env = context.env;
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, exception, &type) != napi_ok) {
    return {};
  }
  switch (type) {
    case napi_undefined:
    case napi_external:
      return {};
    case napi_null:
      return "null";
    case napi_string:
      return stringText(env, exception);
    case napi_symbol:
      return "Symbol(" + stringProperty(env, exception, "description") + ")";
    case napi_object:
    case napi_function:
      return objectText(env, exception);
    default: {
      // Numbers, booleans and big integers: ToString runs no script for them.
      napi_value text = nullptr;
      if (napi_coerce_to_string(env, exception, &text) != napi_ok) {
        dropPendingException(env);
        return {};
      }
      return stringText(env, text);
    }
  }
}

void writeUncaughtExceptionLog(const std::string& message, const std::string* sourceText,
                               const std::string& sourceLine, int64_t column) {
  std::string detail;
  try {
    detail = message;
    if (sourceText != nullptr) {
      detail += "\n" + *sourceText + "\n";
      if (!sourceLine.empty()) {
        // The log joins "\n" and this with a blank, so the line starts one
        // character in and column + 1 blanks put the caret under the column.
        std::string caret =
            sourceLine + "\n" + std::string(static_cast<size_t>(column + 1), ' ') + "^\n";
        Logger::logWithLevel(LogLevel::Debug, "\n", caret);
      }
    }
  } catch (...) {
    reportComposeFailure();
    return;
  }
  Logger::logWithLevel(LogLevel::Error, "Uncaught JS Exception:", detail);
}

void writeUncaughtExceptionLog(const std::string* sourceText, const std::string& sourceLine,
                               int64_t column) {
  writeUncaughtExceptionLog(std::string(), sourceText, sourceLine, column);
}

void writeUncaughtExceptionLog(const std::string& message, const MessageSource* source) {
  if (source == nullptr) {
    writeUncaughtExceptionLog(message, nullptr, std::string(), 0);
    return;
  }
  std::string text;
  try {
    text = source->toString();
  } catch (...) {
    reportComposeFailure();
    return;
  }
  writeUncaughtExceptionLog(message, &text, source->sourceLine(), source->column());
}

}  // namespace vesk::krel
