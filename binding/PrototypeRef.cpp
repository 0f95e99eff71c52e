#include "binding/PrototypeRef.h"

namespace vesk::krel {

PrototypeRef::~PrototypeRef() = default;

}  // namespace vesk::krel
