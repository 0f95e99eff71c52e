#include "modules/filesystem/UVFsReq.h"

#include <cstring>
#include <vector>

#include "binding/MethodAdapters.h"
#include "binding/Promise.h"
#include "binding/PropertyDefinition.h"
#include "binding/PrototypeRef.h"
#include "modules/filesystem/UVFile.h"
#include "modules/filesystem/UVStats.h"
#include "modules/filesystem/UVThread.h"

namespace vesk::ostra {

namespace {

using krel::Promise;
using PromisePtr = UVFsReq::PromisePtr;

// libuv takes paths as zero-terminated strings: an embedded NUL would act on the shorter path.
bool holdsNul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

PromisePtr refused(PromisePtr promise, int code) {
  promise->setResult(false, code);
  return promise;
}

// Settles with 0 on success and with the result otherwise.
UVFsReq::Callback settleWithZero(PromisePtr promise) {
  return [promise = std::move(promise)](UVFsReq* request) {
    auto r = static_cast<int>(request->result());
    promise->setResult(r == 0, r);
  };
}

// Queues the request on the loop thread; `start` gets the loop, the request and the
// completion and makes the uv_fs_* call.
template <typename Start>
PromisePtr queue(PromisePtr promise, UVFsReq::Callback completion, Start start) {
  // A task runs once, so it may hand its completion on instead of copying it.
  UVThread::instance()->async([completion = std::move(completion),
                               start = std::move(start)](const UVThread& thread) mutable {
    UVFsReq::submit(thread.loop(), std::move(completion), start);
  });
  return promise;
}

// A request whose promise settles with 0 on success; texts holding a NUL refuse it. Callers
// test the texts before moving them into `start`.
template <typename Start>
PromisePtr zeroResultRequest(const char* name, bool holdsNulText, Start start) {
  auto promise = std::make_shared<Promise>(name);
  if (holdsNulText) {
    return refused(promise, UV_EINVAL);
  }
  return queue(promise, settleWithZero(promise), std::move(start));
}

}  // namespace

UVFsReq::UVFsReq() : request{} {}

UVFsReq::~UVFsReq() {
  uv_fs_req_cleanup(&request);
}

uv_fs_cb UVFsReq::makeCallback(Callback completion) {
  callback = std::move(completion);
  uv_req_set_data(reinterpret_cast<uv_req_t*>(&request), this);
  return &UVFsReq::static_callback;
}

void UVFsReq::static_callback(uv_fs_t* request) {
  UVThread::complete(request->loop, [request] {
    std::unique_ptr<UVFsReq> owned(
        static_cast<UVFsReq*>(uv_req_get_data(reinterpret_cast<uv_req_t*>(request))));
    if (owned->callback) {
      owned->callback(owned.get());
    }
  });
}

int64_t UVFsReq::result() const {
  return uv_fs_get_result(&request);
}

PromisePtr UVFsReq::open(krel::VeskCallbackInfo& /*info*/, std::string path, int flags, int mode) {
  auto promise = std::make_shared<Promise>("UVFsReq::open");
  if (holdsNul(path)) {
    return refused(promise, UV_EINVAL);
  }
  auto completion = [promise](UVFsReq* request) {
    int64_t r = request->result();
    if (r < 0) {
      promise->setResult(false, static_cast<int>(r));
    } else {
      promise->setResult(true, std::make_shared<UVFile>(static_cast<int>(r)));
    }
  };
  return queue(promise, std::move(completion),
               [path = std::move(path), flags, mode](uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb) {
                 return uv_fs_open(loop, req, path.c_str(), flags, mode, cb);
               });
}

PromisePtr UVFsReq::scanDir(krel::VeskCallbackInfo& /*info*/, std::string path, int flags) {
  auto promise = std::make_shared<Promise>("UVFsReq::scanDir");
  if (holdsNul(path)) {
    return refused(promise, UV_EINVAL);
  }
  auto completion = [promise](UVFsReq* request) {
    auto r = static_cast<int>(request->result());
    if (r < 0) {
      promise->setResult(false, r);
      return;
    }
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(r));
    uv_dirent_t entry;
    int status = 0;
    while ((status = uv_fs_scandir_next(&request->request, &entry)) == 0) {
      names.emplace_back(entry.name);
    }
    if (status == UV_EOF) {
      promise->setResult(true, std::move(names));
    } else {
      promise->setResult(false, status);
    }
  };
  return queue(promise, std::move(completion),
               [path = std::move(path), flags](uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb) {
                 return uv_fs_scandir(loop, req, path.c_str(), flags, cb);
               });
}

PromisePtr UVFsReq::unlink(krel::VeskCallbackInfo& /*info*/, std::string path) {
  bool refuse = holdsNul(path);
  return zeroResultRequest("UVFsReq::unlink", refuse,
                           [path = std::move(path)](uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb) {
                             return uv_fs_unlink(loop, req, path.c_str(), cb);
                           });
}

PromisePtr UVFsReq::mkdir(krel::VeskCallbackInfo& /*info*/, std::string path, int mode) {
  bool refuse = holdsNul(path);
  return zeroResultRequest(
      "UVFsReq::mkdir", refuse,
      [path = std::move(path), mode](uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb) {
        return uv_fs_mkdir(loop, req, path.c_str(), mode, cb);
      });
}

PromisePtr UVFsReq::rename(krel::VeskCallbackInfo& /*info*/, std::string path,
                           std::string newPath) {
  bool refuse = holdsNul(path) || holdsNul(newPath);
  return zeroResultRequest("UVFsReq::rename", refuse,
                           [path = std::move(path), newPath = std::move(newPath)](
                               uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb) {
                             return uv_fs_rename(loop, req, path.c_str(), newPath.c_str(), cb);
                           });
}

PromisePtr UVFsReq::stat(krel::VeskCallbackInfo& /*info*/, std::string path) {
  auto promise = std::make_shared<Promise>("UVFsReq::stat");
  if (holdsNul(path)) {
    return refused(promise, UV_EINVAL);
  }
  auto completion = [promise](UVFsReq* request) {
    auto r = static_cast<int>(request->result());
    if (r == 0) {
      promise->setResult(true, std::make_shared<UVStats>(uv_fs_get_statbuf(&request->request)));
    } else {
      promise->setResult(false, r);
    }
  };
  return queue(promise, std::move(completion),
               [path = std::move(path)](uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb) {
                 return uv_fs_stat(loop, req, path.c_str(), cb);
               });
}

PromisePtr UVFsReq::rmdir(krel::VeskCallbackInfo& /*info*/, std::string path) {
  bool refuse = holdsNul(path);
  return zeroResultRequest("UVFsReq::rmdir", refuse,
                           [path = std::move(path)](uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb) {
                             return uv_fs_rmdir(loop, req, path.c_str(), cb);
                           });
}

PromisePtr UVFsReq::copyfile(krel::VeskCallbackInfo& /*info*/, std::string path,
                             std::string newPath, int flags) {
  bool refuse = holdsNul(path) || holdsNul(newPath);
  return zeroResultRequest("UVFsReq::copyfile", refuse,
                           [path = std::move(path), newPath = std::move(newPath), flags](
                               uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb) {
                             return uv_fs_copyfile(loop, req, path.c_str(), newPath.c_str(), flags,
                                                   cb);
                           });
}

napi_value UVFsReq::exportAPI(const std::shared_ptr<krel::Context>& context) {
  using krel::MethodDefinition;
  using krel::toMethod;
  using krel::toSyncMethod;
  return context->makeDictionary(
      MethodDefinition{"open", toMethod(&UVFsReq::open)},
      MethodDefinition{"scanDir", toMethod(&UVFsReq::scanDir)},
      MethodDefinition{"unlink", toMethod(&UVFsReq::unlink)},
      MethodDefinition{"mkdir", toMethod(&UVFsReq::mkdir)},
      MethodDefinition{"rename", toMethod(&UVFsReq::rename)},
      MethodDefinition{"stat", toMethod(&UVFsReq::stat)},
      MethodDefinition{"rmdir", toMethod(&UVFsReq::rmdir)},
      MethodDefinition{"copyFile", toMethod(&UVFsReq::copyfile)},
      MethodDefinition{"openSync", toSyncMethod(&UVFsReq::open)},
      MethodDefinition{"scanDirSync", toSyncMethod(&UVFsReq::scanDir)},
      MethodDefinition{"unlinkSync", toSyncMethod(&UVFsReq::unlink)},
      MethodDefinition{"mkdirSync", toSyncMethod(&UVFsReq::mkdir)},
      MethodDefinition{"renameSync", toSyncMethod(&UVFsReq::rename)},
      MethodDefinition{"statSync", toSyncMethod(&UVFsReq::stat)},
      MethodDefinition{"rmdirSync", toSyncMethod(&UVFsReq::rmdir)},
      MethodDefinition{"copyFileSync", toSyncMethod(&UVFsReq::copyfile)});
}

}  // namespace vesk::ostra
