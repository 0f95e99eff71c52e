#pragma once

#include <uv.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "binding/objects/VeskBufferView.h"
#include "napi/NapiTypes.h"

namespace vesk::krel {
class Context;
class Promise;
struct VeskCallbackInfo;
}  // namespace vesk::krel

namespace vesk::ostra {

// The native side of a file object: one descriptor that "open" gave, with close, read and
// write. Dropping the object does not close the descriptor. A close waits for the reads and
// writes issued before it; those issued after it answer EBADF.
class UVFile : public std::enable_shared_from_this<UVFile> {
 public:
  using PromisePtr = std::shared_ptr<krel::Promise>;

  explicit UVFile(int fd);

  // Resolves with the close result, 0 or a negative code; never rejects.
  PromisePtr close(krel::VeskCallbackInfo& info);
  // At the position, or at the current position when it is negative.
  PromisePtr read(krel::VeskCallbackInfo& info, int64_t position, size_t length);
  // Writes a copy of the bytes: the caller's buffer may be transferred and freed while
  // the write waits for a worker thread.
  PromisePtr write(krel::VeskCallbackInfo& info, krel::VeskBufferView<char> buffer,
                   int64_t position);
  // writeSync: the JS thread stays blocked until the write is done, so the caller's
  // memory cannot go away meanwhile and is written in place.
  PromisePtr writeInPlace(krel::VeskCallbackInfo& info, krel::VeskBufferView<char> buffer,
                          int64_t position);

  int fd() const { return fd_; }

  static void buildPrototype(const std::shared_ptr<krel::Context>& context, napi_value cls,
                             napi_value prototype);

 private:
  // Queues the write of size bytes at data; keep, when set, owns them until it completes.
  PromisePtr queueWrite(char* data, size_t size, int64_t position, std::shared_ptr<char[]> keep);

  // Counts a read or write about to be queued; false once a close has been asked for.
  bool admit();
  // Loop thread: an admitted request has settled; the last one starts a close that waits.
  void finished(uv_loop_t* loop);
  void startClose(uv_loop_t* loop, PromisePtr promise);

  std::mutex mutex_;
  // Once a close has been asked for, the number is not ours any more (the process may
  // reuse it for another file), so later calls answer EBADF without using it.
  bool closeAsked_ = false;
  // Admitted requests not yet settled; the descriptor is closed only when none is left.
  int inFlight_ = 0;
  // The close waiting for inFlight_ to reach 0.
  PromisePtr waitingClose_;
  const int fd_;
};

}  // namespace vesk::ostra
