#include "binding/functions/InternalFunction.h"

#include "binding/context/Context.h"
#include "binding/context/NapiStatus.h"
#include "napi/NapiFunctions.h"

namespace vesk::krel {

bool isFunctionValue(const Context& context, napi_value value) {
  if (context.isEmpty(value)) {
    return false;
  }
  napi_valuetype type = napi_undefined;
  return checkNAPIStatus(context, napi_typeof(context.env, value, &type)) && type == napi_function;
}

napi_value internalFunction(const std::shared_ptr<Context>& context, utils::TypeId tag,
                            const char* source, const char* resourceName) {
  auto found = context->typeValues.find(tag);
  if (found != context->typeValues.end() && !found->second.empty()) {
    return found->second.get();
  }
  napi_value function = context->runScript(source, resourceName);
  if (!isFunctionValue(*context, function)) {
    return nullptr;
  }
  context->typeValues[tag] = BaseProtectedValue(context, function);
  return function;
}

}  // namespace vesk::krel
