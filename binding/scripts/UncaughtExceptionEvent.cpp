/*
 * Carries an exception to listeners: the context is shared, while source is a borrowed pointer and
 * exception a bare handle, so both must outlast the event.
 */
#include "binding/scripts/UncaughtExceptionEvent.h"

#include <utility>

#include "binding/functions/PropertyDefinition.h"
#include "binding/scripts/MessageSource.h"

namespace vesk::krel {

UncaughtExceptionEvent::UncaughtExceptionEvent(std::shared_ptr<Context> context,
                                               napi_value exception, const MessageSource* source,
                                               bool isParserError)
    : context_(std::move(context)),
      exception_(exception),
      source_(source),
      isParserError_(isParserError) {}

// Works through the context passed in, not the stored one, and leaves out handled, which exists on
// the C++ event alone.
napi_value UncaughtExceptionEvent::toJS(const std::shared_ptr<Context>& context) const {
  napi_value source = source_ == nullptr ? makeUndefinedValue(*context) : source_->toJS(context);
  return makeDictionary(context, "exception", exception_, "messageSource", source, "isParserError",
                        isParserError_);
}

}  // namespace vesk::krel
