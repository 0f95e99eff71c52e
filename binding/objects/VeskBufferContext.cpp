#include "binding/objects/VeskBufferContext.h"

#include "binding/context/NapiStatus.h"
#include "napi/NapiFunctions.h"

namespace vesk::krel {

BaseVeskBufferContext::~BaseVeskBufferContext() = default;

void BaseVeskBufferContext::finalize(napi_env env, void* data, void* /*hint*/) {
  auto* record = static_cast<BaseVeskBufferContext*>(data);
  if (record == nullptr) {
    return;
  }
  // The engine keeps a finalizing reference until it is deleted, also after
  // its finaliser ran: without this, every collected buffer would leave one.
  // Unchecked: the record's Context may be gone by now.
  if (record->reference != nullptr) {
    unchecked(napi_delete_reference(env, record->reference));
  }
  delete record;
}

}  // namespace vesk::krel
