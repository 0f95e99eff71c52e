#include "binding/context/NAPIPlatform.h"

#include "binding/context/NapiStatus.h"
#include "napi/NapiFunctions.h"

namespace vesk::krel {

NAPIFlags& NAPIFlags::instance() {
  static NAPIFlags flags;
  return flags;
}

std::string NAPIPlatform::flagText(size_t maxOldSpaceSize) {
  if (maxOldSpaceSize == 0) {
    return {};
  }
  return "--max_old_space_size=" + std::to_string(maxOldSpaceSize);
}

NAPIPlatform::NAPIPlatform() {
  const NAPIFlags& flags = NAPIFlags::instance();
  std::string icuPath = flags.icuDataFilePath();
  std::string engineFlags = flagText(flags.maxOldSpaceSize());
  // Start-up and shutdown have no environment to report to.
  unchecked(napi_initialize(icuPath.c_str(), engineFlags.c_str()));
}

NAPIPlatform::~NAPIPlatform() {
  unchecked(napi_destroy());
}

std::shared_ptr<NAPIPlatform> getNAPIPlatform() {
  // Never released while the process runs, whatever the Contexts do with their copies.
  static const std::shared_ptr<NAPIPlatform> platform(new NAPIPlatform());
  return platform;
}

}  // namespace vesk::krel
