#include "binding/context/NAPIBaseContext.h"

#include "binding/context/NAPIPlatform.h"

namespace vesk::krel {

NAPIBaseContext::NAPIBaseContext() = default;
NAPIBaseContext::~NAPIBaseContext() = default;

}  // namespace vesk::krel
