/*
 * Each exception holds its own reference to its name and reason from construction to destruction.
 */
#include "platform/Exception.h"

namespace ostra::platform {

NSException* NSException::exceptionWithName(NSString* name, NSString* reason, id /*userInfo*/) {
  auto* exception = new NSException(name, reason);
  // The pool takes over the maker's single reference, so callers must not release it.
  objc_autorelease(exception);
  return exception;
}

NSException::NSException(NSString* name, NSString* reason)
    : name_(static_cast<NSString*>(objc_retain(name))),
      reason_(static_cast<NSString*>(objc_retain(reason))) {}

NSException::~NSException() {
  objc_release(reason_);
  objc_release(name_);
}

void NSException::raise() {
  throw this;
}

}  // namespace ostra::platform
