/*
 * Defines the delegate's virtual destructor out of line, in one place.
 */
#include "support/diagnostics/TracingDelegate.h"

namespace vesk::utils {

TracingDelegate::~TracingDelegate() = default;

}  // namespace vesk::utils
