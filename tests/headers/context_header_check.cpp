// Includes only Context.h: every Context template it uses must be defined by
// it, or this fails to compile or to link.
#include <memory>

#include "binding/context/Context.h"

namespace {

struct Bound {
  static void buildPrototype(const std::shared_ptr<vesk::krel::Context>& /*context*/,
                             napi_value /*cls*/, napi_value /*prototype*/) {}
};

}  // namespace

// Not run: building it is the check.
napi_value wrapBound(const std::shared_ptr<vesk::krel::Context>& context) {
  napi_value wrapper = context->toJS(std::make_shared<Bound>());
  context->setProperties(wrapper, "name", "bound");
  return context->lookupSharedPtr<Bound>(wrapper) != nullptr ? wrapper : nullptr;
}

int main() {
  return 0;
}
