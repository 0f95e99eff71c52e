#pragma once

#include <memory>

#include "napi/NapiTypes.h"

namespace vesk::krel {

class Context;
class MessageSource;

// What uncaught-exception listeners receive. Lives on the stack of
// Context::logException for the length of the dispatch: do not keep it.
class UncaughtExceptionEvent {
 public:
  UncaughtExceptionEvent(std::shared_ptr<Context> context, napi_value exception,
                         const MessageSource* source, bool isParserError);

  // A listener sets this to claim the exception; nothing is logged then.
  bool handled = false;

  const std::shared_ptr<Context>& context() const { return context_; }
  const napi_value& exception() const { return exception_; }
  const MessageSource* source() const { return source_; }
  bool isParserError() const { return isParserError_; }

  // { exception, messageSource, isParserError }; messageSource is undefined
  // without a source. Throws std::bad_weak_ptr on a Context no shared pointer
  // owns.
  napi_value toJS(const std::shared_ptr<Context>& context) const;

 private:
  std::shared_ptr<Context> context_;
  napi_value exception_;
  const MessageSource* source_;
  bool isParserError_;
};

}  // namespace vesk::krel
