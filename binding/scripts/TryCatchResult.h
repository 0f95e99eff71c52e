#pragma once

#include <memory>

#include "binding/scripts/MessageSource.h"
#include "napi/NapiTypes.h"

namespace vesk::krel {

class Context;

// What one script run or guarded call gave: its result, or the exception with
// where it arose. Each setter replaces the whole state, except that setResult
// keeps isParserError.
class TryCatchResult {
 public:
  TryCatchResult() = default;
  TryCatchResult(const TryCatchResult&) = delete;
  TryCatchResult& operator=(const TryCatchResult&) = delete;

  void setException(const napi_value& exception, std::unique_ptr<MessageSource>&& source,
                    bool isParserError);
  void setResult(const napi_value& result);

  const napi_value& result() const { return result_; }
  const napi_value& exception() const { return exception_; }
  // Null when there is none; may be null with an exception held.
  MessageSource* source() const { return source_.get(); }
  bool hasCaught() const { return hasCaught_; }
  bool isParserError() const { return isParserError_; }

  // { result, exception, messageSource, hasCaught, isParserError }; what is
  // not held is undefined.
  napi_value toJS(const std::shared_ptr<Context>& context) const;

 private:
  napi_value result_ = nullptr;
  napi_value exception_ = nullptr;
  std::unique_ptr<MessageSource> source_;
  bool hasCaught_ = false;
  bool isParserError_ = false;
};

}  // namespace vesk::krel
