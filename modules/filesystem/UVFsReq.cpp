/*
 * Turns file-system calls from script into libuv requests and their results into promises. Each
 * operation hands makeRequest a completion and a small starter for its uv_fs_* function;
 * makeRequest checks the texts and queues a task on the UVThread loop. There submit starts the
 * request, and static_callback later runs the completion, which settles the promise, and frees the
 * request. The calling thread therefore touches only the promise and the texts, while the request
 * itself belongs to the loop thread.
 */
#include "modules/filesystem/UVFsReq.h"

#include <cstring>
#include <vector>

#include "binding/async/Promise.h"
#include "binding/functions/MethodAdapters.h"
#include "binding/functions/PropertyDefinition.h"
#include "binding/objects/PrototypeRef.h"
#include "modules/filesystem/UVFile.h"
#include "modules/filesystem/UVStats.h"
#include "modules/filesystem/UVThread.h"

namespace vesk::ostra {

namespace {

using krel::Promise;
using PromisePtr = UVFsReq::PromisePtr;

// libuv takes paths as zero-terminated strings: an embedded NUL would act on the shorter path.
bool holdsNul(const std::string& text) {
  // Searches the full stored length, not up to the first NUL: for the five characters a, b, NUL,
  // c, d it finds position 2, whereas c_str() would show libuv only "ab".
  return text.find('\0') != std::string::npos;
}

// Gives back a promise that is already settled, so a refusal reaches the caller the same way as a
// failure from libuv, without a task or a request.
PromisePtr refused(PromisePtr promise, int code) {
  promise->setResult(false, code);
  return promise;
}

// Settles with 0 on success and with the result otherwise.
UVFsReq::Callback settleWithZero(PromisePtr promise) {
  // The completion shares ownership of the promise, which keeps it alive until the request is
  // freed even if the caller drops its own reference.
  return [promise = std::move(promise)](UVFsReq* request) {
    auto r = static_cast<int>(request->result());
    promise->setResult(r == 0, r);
  };
}

// One request: makes its promise and refuses it with EINVAL when a text holds a NUL;
// otherwise queues it on the loop thread, where `start` makes the uv_fs_* call with the
// loop, the request, the callback and each text as a C string. `completionFor` makes the
// completion that settles the promise.
template <typename CompletionFor, typename Start, typename... Texts>
PromisePtr makeRequest(const char* name, CompletionFor completionFor, Start start, Texts... texts) {
  auto promise = std::make_shared<Promise>(name);
  // One bad text is enough: a rename with a clean source and a NUL in the target is refused before
  // anything is queued.
  if ((holdsNul(texts) || ...)) {
    return refused(promise, UV_EINVAL);
  }
  UVFsReq::Callback completion = completionFor(promise);
  // A task runs once, so it may hand its completion on instead of copying it.
  UVThread::instance()->async([completion = std::move(completion), start = std::move(start),
                               ... texts = std::move(texts)](const UVThread& thread) mutable {
    // Capturing by reference is fine here because submit calls the starter before it returns,
    // while the task still holds the strings. With a callback given, libuv keeps its own copy of a
    // path, so the C strings need not outlive that call.
    UVFsReq::submit(thread.loop(), std::move(completion),
                    [&](uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb) {
                      return start(loop, req, cb, texts.c_str()...);
                    });
  });
  // May be returned before the request has started or after it has settled, since the loop thread
  // runs independently of this one.
  return promise;
}

}  // namespace

// Zero-fills the request, so the clean-up in the destructor finds null pointers rather than
// garbage if libuv never filled it in.
UVFsReq::UVFsReq() : request{} {}

UVFsReq::~UVFsReq() {
  // Must not run while libuv still works on the request. It also ends the life of directory
  // entries and other results held by the request, so completions copy out what they need first.
  uv_fs_req_cleanup(&request);
}

uv_fs_cb UVFsReq::makeCallback(Callback completion) {
  callback = std::move(completion);
  // A libuv callback receives only the uv_fs_t, so this pointer is how static_callback finds the
  // object to run and free.
  uv_req_set_data(reinterpret_cast<uv_req_t*>(&request), this);
  return &UVFsReq::static_callback;
}

void UVFsReq::static_callback(uv_fs_t* request) {
  UVThread::complete(request->loop, [request] {
    // Takes back the ownership that submit released, so the request is freed when this block ends,
    // whether or not a completion is set. A second call for the same request would free it twice.
    std::unique_ptr<UVFsReq> owned(
        static_cast<UVFsReq*>(uv_req_get_data(reinterpret_cast<uv_req_t*>(request))));
    if (owned->callback) {
      owned->callback(owned.get());
    }
  });
}

// Negative for a libuv error code; otherwise what the operation yields, such as the descriptor for
// open or the number of entries for scanDir.
int64_t UVFsReq::result() const {
  return uv_fs_get_result(&request);
}

PromisePtr UVFsReq::open(krel::VeskCallbackInfo& /*info*/, std::string path, int flags, int mode) {
  auto completionFor = [](PromisePtr promise) {
    return [promise = std::move(promise)](UVFsReq* request) {
      int64_t r = request->result();
      // Only negative values are errors: 0 is a valid descriptor and must produce a file object.
      if (r < 0) {
        promise->setResult(false, static_cast<int>(r));
      } else {
        promise->setResult(true, std::make_shared<UVFile>(static_cast<int>(r)));
      }
    };
  };
  return makeRequest(
      "UVFsReq::open", completionFor,
      [flags, mode](uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb, const char* file) {
        return uv_fs_open(loop, req, file, flags, mode, cb);
      },
      std::move(path));
}

PromisePtr UVFsReq::scanDir(krel::VeskCallbackInfo& /*info*/, std::string path, int flags) {
  auto completionFor = [](PromisePtr promise) {
    return [promise = std::move(promise)](UVFsReq* request) {
      auto r = static_cast<int>(request->result());
      if (r < 0) {
        promise->setResult(false, r);
        return;
      }
      std::vector<std::string> names;
      // The cast is sound only after the negative check above; an error code converted to size_t
      // would ask for an enormous reservation.
      names.reserve(static_cast<size_t>(r));
      uv_dirent_t entry;
      int status = 0;
      // Each step gives 0 and one entry until UV_EOF: three entries mean three names and a fourth
      // call that ends the loop. The name points into memory of the request, so it is copied into
      // a string at once. An empty directory ends on the first call and resolves with an empty
      // list.
      while ((status = uv_fs_scandir_next(&request->request, &entry)) == 0) {
        names.emplace_back(entry.name);
      }
      // Any other status means that the listing broke off, so the promise is rejected rather than
      // given a partial list.
      if (status == UV_EOF) {
        promise->setResult(true, std::move(names));
      } else {
        promise->setResult(false, status);
      }
    };
  };
  return makeRequest(
      "UVFsReq::scanDir", completionFor,
      [flags](uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb, const char* dir) {
        return uv_fs_scandir(loop, req, dir, flags, cb);
      },
      std::move(path));
}

PromisePtr UVFsReq::unlink(krel::VeskCallbackInfo& /*info*/, std::string path) {
  return makeRequest(
      "UVFsReq::unlink", settleWithZero,
      [](uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb, const char* file) {
        return uv_fs_unlink(loop, req, file, cb);
      },
      std::move(path));
}

PromisePtr UVFsReq::mkdir(krel::VeskCallbackInfo& /*info*/, std::string path, int mode) {
  return makeRequest(
      "UVFsReq::mkdir", settleWithZero,
      [mode](uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb, const char* dir) {
        return uv_fs_mkdir(loop, req, dir, mode, cb);
      },
      std::move(path));
}

PromisePtr UVFsReq::rename(krel::VeskCallbackInfo& /*info*/, std::string path,
                           std::string newPath) {
  // The texts reach the starter in the order they are passed here, so the old path must stay
  // first.
  return makeRequest(
      "UVFsReq::rename", settleWithZero,
      [](uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb, const char* from, const char* to) {
        return uv_fs_rename(loop, req, from, to, cb);
      },
      std::move(path), std::move(newPath));
}

PromisePtr UVFsReq::stat(krel::VeskCallbackInfo& /*info*/, std::string path) {
  auto completionFor = [](PromisePtr promise) {
    return [promise = std::move(promise)](UVFsReq* request) {
      auto r = static_cast<int>(request->result());
      if (r == 0) {
        // The stat buffer is part of the request and goes away with it right after this
        // completion; UVStats copies the record, so the object may outlive it.
        promise->setResult(true, std::make_shared<UVStats>(uv_fs_get_statbuf(&request->request)));
      } else {
        promise->setResult(false, r);
      }
    };
  };
  return makeRequest(
      "UVFsReq::stat", completionFor,
      [](uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb, const char* file) {
        return uv_fs_stat(loop, req, file, cb);
      },
      std::move(path));
}

PromisePtr UVFsReq::rmdir(krel::VeskCallbackInfo& /*info*/, std::string path) {
  return makeRequest(
      "UVFsReq::rmdir", settleWithZero,
      [](uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb, const char* dir) {
        return uv_fs_rmdir(loop, req, dir, cb);
      },
      std::move(path));
}

PromisePtr UVFsReq::copyfile(krel::VeskCallbackInfo& /*info*/, std::string path,
                             std::string newPath, int flags) {
  return makeRequest(
      "UVFsReq::copyfile", settleWithZero,
      [flags](uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb, const char* from, const char* to) {
        return uv_fs_copyfile(loop, req, from, to, flags, cb);
      },
      std::move(path), std::move(newPath));
}

// The plain and Sync names wrap the same functions, so a change to one operation affects both
// forms. Holding the caller in a Sync form does not stop the work, because the promise is settled
// on the loop thread.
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
