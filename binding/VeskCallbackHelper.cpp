/*
 * Defines the helper's out-of-line virtual destructor and a release that does nothing.
 */
#include "binding/VeskCallbackHelper.h"

namespace vesk::krel {

VeskCallbackHelper::~VeskCallbackHelper() = default;

void VeskCallbackHelper::releaseFunctionHelper() {}

}  // namespace vesk::krel
