/*
 * Bundles a thrown value with its context, message source and parser-error flag.
 */
#include "binding/UncaughtExceptionEvent.h"

#include <utility>

namespace vesk::krel {

// The context share is moved in; null arguments are accepted unchecked.
UncaughtExceptionEvent::UncaughtExceptionEvent(std::shared_ptr<Context> context,
                                               napi_value exception, const MessageSource* source,
                                               bool isParserError)
    : context_(std::move(context)),
      exception_(exception),
      source_(source),
      isParserError_(isParserError) {}

}  // namespace vesk::krel
