#pragma once

#include "napi/NapiTypes.h"

namespace vesk::krel {

// A script waiting for its code cache until the outermost code-cache session
// closes.
class CodeCacheInputData {
 public:
  virtual ~CodeCacheInputData() = default;
  // Null when the script can no longer be reached.
  virtual napi_script script() = 0;
  // The source text; null when it can no longer be reached.
  virtual napi_value source() = 0;
};

}  // namespace vesk::krel
