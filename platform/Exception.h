#pragma once

#include "platform/ObjectRuntime.h"
#include "platform/PlatformString.h"

namespace ostra::platform {

// The platform's exception object. It is raised by throwing its pointer, which the
// catcher receives as `NSException*`; the object is autoreleased, so it stays valid
// until the pool that was innermost at its making is popped.
class NSException : public objc_object {
 public:
  // Autoreleased, like the platform's convenience makers. The name and reason are
  // retained; either may be nil. No user information is kept.
  static NSException* exceptionWithName(NSString* name, NSString* reason, id userInfo);

  NSString* name() const { return name_; }
  NSString* reason() const { return reason_; }
  // The platform describes an exception by its reason.
  NSString* description() const { return reason_; }

  [[noreturn]] void raise();

 private:
  NSException(NSString* name, NSString* reason);
  ~NSException() override;

  NSString* const name_;
  NSString* const reason_;
};

}  // namespace ostra::platform
