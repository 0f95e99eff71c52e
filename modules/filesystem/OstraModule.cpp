#include "modules/filesystem/OstraModule.h"

#include <cstdint>

#include "binding/context/Context.h"
#include "binding/context/NapiStatus.h"
#include "binding/functions/PropertyDefinition.h"
#include "modules/filesystem/ConstantTables.h"
#include "modules/filesystem/UVFsReq.h"
#include "napi/NapiFunctions.h"

namespace vesk::ostra {

napi_value registerOstraModule(const std::shared_ptr<krel::Context>& context) {
  napi_value fsReq = UVFsReq::exportAPI(context);
  napi_value errorCodes = exportErrorCodes(context);
  napi_value flags = exportFlags(context);
  return context->makeDictionary("FsReq", fsReq, "errorCodes", errorCodes, "flags", flags);
}

napi_value exportErrorCodes(const std::shared_ptr<krel::Context>& context) {
  // Starts as null because a failed creation does not end the function, which then still has a
  // defined value to return.
  napi_value array = nullptr;
  krel::checkNAPIStatus(*context,
                        napi_create_array_with_length(context->env, kErrorCodes.size(), &array));
  for (uint32_t index = 0; index < kErrorCodes.size(); ++index) {
    const ErrorCodeEntry& row = kErrorCodes[index];
    napi_value entry = context->makeDictionary("value", row.value, "description", row.description);
    krel::checkNAPIStatus(*context, napi_set_element(context->env, array, index, entry));
  }
  return array;
}

napi_value exportFlags(const std::shared_ptr<krel::Context>& context) {
  napi_value flags = krel::newObjectValue(*context);
  for (const FlagEntry& flag : kFlags) {
    context->setProperties(flags, flag.name, flag.value);
  }
  return flags;
}

}  // namespace vesk::ostra
