#pragma once

#include <uv.h>

#include <memory>

namespace vesk::ostra {

// Base for an object that owns one libuv handle. The handle lives in storage of its own,
// because libuv finishes a close later, on the loop thread, and still uses the handle then:
// the destructor starts the close and the close callback frees the storage. Subclasses
// leave the close to it. Make and destroy it on the thread of the handle's loop.
class UVHandleBase {
 public:
  UVHandleBase();
  virtual ~UVHandleBase();

  UVHandleBase(const UVHandleBase&) = delete;
  UVHandleBase& operator=(const UVHandleBase&) = delete;

 protected:
  // Zero-filled room for any kind of handle, for the subclass's uv_*_init.
  uv_any_handle& storage() { return *handle_; }
  uv_handle_t* handle() { return &handle_->handle; }
  // Says that the init succeeded, so the destructor closes the handle.
  void setInitialized() { initialized_ = true; }

 private:
  std::unique_ptr<uv_any_handle> handle_;
  bool initialized_ = false;
};

}  // namespace vesk::ostra
