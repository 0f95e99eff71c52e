#pragma once

#include <memory>

#include "binding/scripts/CodeCacheInputData.h"

namespace vesk::krel {

class Context;

// Holds a pending script and its source by strong engine reference. JS thread
// only.
class NAPICodeCacheInputData : public CodeCacheInputData {
 public:
  NAPICodeCacheInputData(const std::shared_ptr<Context>& context, napi_script script,
                         napi_value source);
  NAPICodeCacheInputData(const NAPICodeCacheInputData&) = delete;
  NAPICodeCacheInputData& operator=(const NAPICodeCacheInputData&) = delete;
  // Releases the references while the Context lives; once it is gone they
  // went with its engine.
  ~NAPICodeCacheInputData() override;

  napi_script script() override;
  napi_value source() override;

 private:
  std::weak_ptr<Context> context_;
  napi_script_reference scriptRef_ = nullptr;
  napi_string_reference sourceRef_ = nullptr;
};

}  // namespace vesk::krel
