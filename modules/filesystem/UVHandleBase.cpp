#include "modules/filesystem/UVHandleBase.h"

namespace vesk::ostra {

namespace {

void freeClosedHandle(uv_handle_t* handle) {
  // The handle is the first member of the union its storage was made as.
  const std::unique_ptr<uv_any_handle> storage(reinterpret_cast<uv_any_handle*>(handle));
}

}  // namespace

UVHandleBase::UVHandleBase() : handle_(std::make_unique<uv_any_handle>()) {}

UVHandleBase::~UVHandleBase() {
  if (initialized_) {
    uv_close(&handle_.release()->handle, &freeClosedHandle);
  }
}

}  // namespace vesk::ostra
