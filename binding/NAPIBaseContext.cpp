/*
 * Destroying the handle holder releases its platform share, never env or group.
 */
#include "binding/NAPIBaseContext.h"

#include "binding/NAPIPlatform.h"

namespace vesk::krel {

NAPIBaseContext::NAPIBaseContext() = default;
NAPIBaseContext::~NAPIBaseContext() = default;

}  // namespace vesk::krel
