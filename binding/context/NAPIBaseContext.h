#pragma once

#include <memory>

#include "napi/NapiTypes.h"

namespace vesk::krel {

class NAPIPlatform;

// The engine handles of one Context: its environment, its context group and,
// while it owns a group it created, the process's engine platform.
class NAPIBaseContext {
 public:
  NAPIBaseContext();
  ~NAPIBaseContext();
  NAPIBaseContext(const NAPIBaseContext&) = delete;
  NAPIBaseContext& operator=(const NAPIBaseContext&) = delete;

  napi_env env = nullptr;
  napi_context_group group = nullptr;
  // The environment is the embedder's: initRuntime creates none and
  // destroyRuntime leaves it alone; handle scopes open on it, not on the group.
  bool envIsExternal = false;
  // The group is the embedder's or another Context's: no group is created, no
  // low-memory notification sent, and it is destroyed only with destroyGroupAnyway.
  bool groupIsExternal = false;
  bool destroyGroupAnyway = false;
  std::shared_ptr<NAPIPlatform> platform;
};

}  // namespace vesk::krel
