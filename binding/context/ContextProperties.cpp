// Plain objects and accessor properties of a Context.

#include "binding/context/NapiStatus.h"
#include "binding/functions/PropertyDefinition.h"
#include "napi/NapiFunctions.h"

namespace vesk::krel {

namespace detail {

void setNamedProperty(const Context& context, napi_value target, std::string_view name,
                      napi_value value) {
  napi_value key = nullptr;
  if (!checkNAPIStatus(context,
                       napi_create_string_utf8(context.env, name.data(), name.size(), &key))) {
    return;
  }
  checkNAPIStatus(context, napi_set_property(context.env, target, key, value));
}

}  // namespace detail

napi_value newObjectValue(const Context& context) {
  napi_value object = nullptr;
  checkNAPIStatus(context, napi_create_object(context.env, &object));
  return object;
}

void Context::defineProperty(napi_value target, const std::string& propertyName, napi_value getter,
                             napi_value setter) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  defineProperty(target, propertyName, getter, setter, PropertyDescriptor{});
}

void Context::defineProperty(napi_value target, const std::string& propertyName, napi_value getter,
                             napi_value setter, const PropertyDescriptor& descriptor) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  napi_value attributes =
      makeDictionary("get", getter, "set", setter, "enumerable", descriptor.enumerable,
                     "configurable", descriptor.configurable);
  callDefineProperty(target, propertyName, attributes);
}

void Context::definePropertyValue(napi_value target, const std::string& propertyName,
                                  napi_value value, const PropertyDescriptor& descriptor) {
  OSTRA_DCHECK_ON_JS_THREAD(*this);
  napi_value attributes =
      makeDictionary("value", value, "writable", false, "enumerable", descriptor.enumerable,
                     "configurable", descriptor.configurable);
  callDefineProperty(target, propertyName, attributes);
}

void Context::callDefineProperty(napi_value target, const std::string& propertyName,
                                 napi_value attributes) {
  napi_value arguments[3] = {target, makeStringValue(propertyName), attributes};
  napi_value defineProperty =
      definePropertyFunction == nullptr ? nullptr : definePropertyFunction->get();
  callAsFunction(defineProperty, makeNullValue(*this), 3, arguments);
}

}  // namespace vesk::krel
