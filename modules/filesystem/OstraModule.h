#pragma once

#include <memory>

#include "napi/NapiTypes.h"

namespace vesk::krel {
class Context;
}

namespace vesk::ostra {

// The file-system module object { FsReq, errorCodes, flags }, built anew for each call on
// the Context's JS thread. Engine failures are logged and the next step goes on.
napi_value registerOstraModule(const std::shared_ptr<krel::Context>& context);
// An Array of { value, description } rows, one per published libuv error code.
napi_value exportErrorCodes(const std::shared_ptr<krel::Context>& context);
// The open and copy flags by name, with this platform's libuv values.
napi_value exportFlags(const std::shared_ptr<krel::Context>& context);

}  // namespace vesk::ostra
