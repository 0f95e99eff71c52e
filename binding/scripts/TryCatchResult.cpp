/*
 * Records how a run ended and hands that to JavaScript as one object. The handles are kept bare,
 * without a reference, so they are good only while the handle scope they belong to is open.
 */
#include "binding/scripts/TryCatchResult.h"

#include <utility>

#include "binding/functions/PropertyDefinition.h"

namespace vesk::krel {

void TryCatchResult::setException(const napi_value& exception,
                                  std::unique_ptr<MessageSource>&& source, bool isParserError) {
  result_ = nullptr;
  exception_ = exception;
  source_ = std::move(source);
  hasCaught_ = true;
  isParserError_ = isParserError;
}

void TryCatchResult::setResult(const napi_value& result) {
  result_ = result;
  exception_ = nullptr;
  source_.reset();
  hasCaught_ = false;
}

napi_value TryCatchResult::toJS(const std::shared_ptr<Context>& context) const {
  // The half that was not set is a null handle, which is no JavaScript value, so undefined takes
  // its place.
  auto held = [&](napi_value value) {
    return context->isEmpty(value) ? makeUndefinedValue(*context) : value;
  };
  napi_value source = source_ == nullptr ? makeUndefinedValue(*context) : source_->toJS(context);
  return makeDictionary(context, "result", held(result_), "exception", held(exception_),
                        "messageSource", source, "hasCaught", hasCaught_, "isParserError",
                        isParserError_);
}

}  // namespace vesk::krel
