#pragma once

#include <uv.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "napi/NapiTypes.h"

namespace vesk::krel {
class Context;
class Promise;
struct VeskCallbackInfo;
}  // namespace vesk::krel

namespace vesk::ostra {

// One libuv file-system request and its completion. Lives only on the loop thread: made by
// a task, completed and freed by static_callback. Its static functions are FsReq's.
class UVFsReq {
 public:
  using Callback = std::function<void(UVFsReq*)>;

  UVFsReq();
  // Frees what libuv allocated for the request, then the completion and what it holds.
  ~UVFsReq();
  UVFsReq(const UVFsReq&) = delete;
  UVFsReq& operator=(const UVFsReq&) = delete;

  // Stores the completion, makes this request the data of `request`, and gives the libuv
  // completion to pass to the uv_fs_* call.
  uv_fs_cb makeCallback(Callback completion);
  static void static_callback(uv_fs_t* request);
  int64_t result() const;

  // Makes a request with the completion and starts it with
  // start(loop, &request, static_callback). A request libuv refuses is completed at once,
  // with the refusal's status as its result, since libuv will not call back.
  template <typename Start>
  static void submit(uv_loop_t* loop, Callback completion, Start&& start) {
    auto owned = std::make_unique<UVFsReq>();
    uv_fs_cb done = owned->makeCallback(std::move(completion));
    int status = std::forward<Start>(start)(loop, &owned->request, done);
    // From here libuv, or the line below, owns the request.
    UVFsReq* started = owned.release();
    if (status < 0) {
      started->request.result = status;
      static_callback(&started->request);
    }
  }

  // The FsReq object: the eight functions and their blocking twins.
  static napi_value exportAPI(const std::shared_ptr<krel::Context>& context);

  using PromisePtr = std::shared_ptr<krel::Promise>;
  static PromisePtr open(krel::VeskCallbackInfo& info, std::string path, int flags, int mode);
  static PromisePtr scanDir(krel::VeskCallbackInfo& info, std::string path, int flags);
  static PromisePtr unlink(krel::VeskCallbackInfo& info, std::string path);
  static PromisePtr mkdir(krel::VeskCallbackInfo& info, std::string path, int mode);
  static PromisePtr rename(krel::VeskCallbackInfo& info, std::string path, std::string newPath);
  static PromisePtr stat(krel::VeskCallbackInfo& info, std::string path);
  static PromisePtr rmdir(krel::VeskCallbackInfo& info, std::string path);
  static PromisePtr copyfile(krel::VeskCallbackInfo& info, std::string path, std::string newPath,
                             int flags);

  uv_fs_t request;
  Callback callback;
};

}  // namespace vesk::ostra
