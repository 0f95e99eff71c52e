#include "modules/filesystem/UVFile.h"

#include <uv.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "binding/async/Promise.h"
#include "binding/functions/MethodAdapters.h"
#include "binding/functions/PropertyDefinition.h"
#include "binding/objects/GenericVeskBuffer.h"
#include "modules/filesystem/UVFsReq.h"
#include "modules/filesystem/UVThread.h"

namespace vesk::ostra {

namespace {

using krel::Promise;
using PromisePtr = UVFile::PromisePtr;
using ByteBuffer = krel::GenericVeskBuffer<char>;

// Linux moves at most this many bytes in one read or write, so a larger request changes
// nothing but what is allocated or copied. It also fits libuv's 32-bit buffer length.
constexpr size_t kMaxTransfer = 0x7ffff000;

// Lengths from 4294967296 up are rejected outright, while those between kMaxTransfer and this
// limit are merely shortened: a read of 3000000000 asks for 2147479552 bytes.
constexpr uint64_t kReadLengthLimit = uint64_t{1} << 32;

// Room a short read may leave unused in its result without a copy.
constexpr size_t kKeptSlack = 4096;

// Settles a read or write with the count, or rejects with a negative result.
template <typename Count>
void settleCount(const PromisePtr& promise, int64_t r, Count count) {
  // Zero counts as success, since a read at the end of the file gives it.
  if (r < 0) {
    promise->setResult(false, static_cast<int>(r));
  } else {
    promise->setResult(true, count);
  }
}

// The result of a read of count bytes into buffer. The engine does not see the memory behind
// an ArrayBuffer's native bytes, so a read that left more room unused than it filled (and
// more than a page) gives its bytes in a buffer of their size; any other read, a full one
// above all, hands its buffer on without a copy.
std::shared_ptr<ByteBuffer> fitted(const std::shared_ptr<ByteBuffer>& buffer, size_t count) {
  if (buffer->size() - count > std::max(count, kKeptSlack)) {
    try {
      auto exact = std::make_shared<ByteBuffer>(count, ByteBuffer::ForOverwrite{});
      std::copy_n(buffer->data(), count, exact->data());
      return exact;
    } catch (const std::bad_alloc&) {
      // The whole buffer still holds the bytes.
    }
  }
  buffer->resize(count);
  return buffer;
}

}  // namespace

UVFile::UVFile(int fd) : fd_(fd) {}

PromisePtr UVFile::close(krel::VeskCallbackInfo& /*info*/) {
  auto promise = std::make_shared<Promise>("UVFile::close");
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = !std::exchange(closeAsked_, true);
  }
  if (!first) {
    promise->setResult(true, static_cast<int>(UV_EBADF));
    return promise;
  }
  UVThread::instance()->async([promise, self = shared_from_this()](const UVThread& thread) {
    {
      std::lock_guard lock(self->mutex_);
      if (self->inFlight_ > 0) {
        self->waitingClose_ = promise;
        return;
      }
    }
    self->startClose(thread.loop(), promise);
  });
  return promise;
}

void UVFile::startClose(uv_loop_t* loop, PromisePtr promise) {
  UVFsReq::submit(
      loop,
      [promise = std::move(promise)](UVFsReq* request) {
        promise->setResult(true, static_cast<int>(request->result()));
      },
      [fd = fd_](uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb) {
        return uv_fs_close(loop, req, fd, cb);
      });
}

bool UVFile::admit() {
  std::lock_guard lock(mutex_);
  if (closeAsked_) {
    return false;
  }
  ++inFlight_;
  return true;
}

void UVFile::finished(uv_loop_t* loop) {
  PromisePtr close;
  {
    std::lock_guard lock(mutex_);
    if (--inFlight_ == 0) {
      close = std::move(waitingClose_);
    }
  }
  if (close) {
    startClose(loop, std::move(close));
  }
}

PromisePtr UVFile::read(krel::VeskCallbackInfo& /*info*/, int64_t position, size_t length) {
  auto promise = std::make_shared<Promise>("UVFile::read");
  if (length >= kReadLengthLimit) {
    promise->setResult(false, "Invalid buffer length.");
    return promise;
  }
  if (!admit()) {
    promise->setResult(false, static_cast<int>(UV_EBADF));
    return promise;
  }
  UVThread::instance()->async([promise, self = shared_from_this(), position,
                               length](const UVThread& thread) {
    std::shared_ptr<ByteBuffer> buffer;
    try {
      // libuv overwrites the bytes it reads and the completion cuts the size to them.
      buffer =
          std::make_shared<ByteBuffer>(std::min(length, kMaxTransfer), ByteBuffer::ForOverwrite{});
    } catch (const std::bad_alloc&) {
      promise->setResult(false, static_cast<int>(UV_ENOMEM));
      self->finished(thread.loop());
      return;
    }
    UVFsReq::submit(
        thread.loop(),
        [promise, buffer, self](UVFsReq* request) {
          int64_t r = request->result();
          settleCount(promise, r, r < 0 ? buffer : fitted(buffer, static_cast<size_t>(r)));
          self->finished(request->request.loop);
        },
        [fd = self->fd_, buffer, position](uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb) {
          uv_buf_t buf = uv_buf_init(buffer->data(), static_cast<unsigned>(buffer->size()));
          return uv_fs_read(loop, req, fd, &buf, 1, position, cb);
        });
  });
  return promise;
}

PromisePtr UVFile::queueWrite(char* data, size_t size, int64_t position,
                              std::shared_ptr<char[]> keep) {
  auto promise = std::make_shared<Promise>("UVFile::write");
  if (!admit()) {
    promise->setResult(false, static_cast<int>(UV_EBADF));
    return promise;
  }
  UVThread::instance()->async([promise, self = shared_from_this(), data, size, position,
                               keep = std::move(keep)](const UVThread& thread) {
    UVFsReq::submit(
        thread.loop(),
        [promise, keep, self](UVFsReq* request) {
          int64_t r = request->result();
          settleCount(promise, r, static_cast<unsigned long>(r));
          self->finished(request->request.loop);
        },
        [fd = self->fd_, data, size, position](uv_loop_t* loop, uv_fs_t* req, uv_fs_cb cb) {
          uv_buf_t buf = uv_buf_init(data, static_cast<unsigned>(size));
          return uv_fs_write(loop, req, fd, &buf, 1, position, cb);
        });
  });
  return promise;
}

PromisePtr UVFile::write(krel::VeskCallbackInfo& /*info*/, krel::VeskBufferView<char> buffer,
                         int64_t position) {
  size_t size = std::min(buffer.size, kMaxTransfer);
  std::shared_ptr<char[]> copy;
  if (size > 0) {
    copy = std::make_shared_for_overwrite<char[]>(size);
    std::memcpy(copy.get(), buffer.data, size);
  }
  // Taken before the call because arguments have no fixed order of evaluation, and copy could be
  // emptied before get() ran. For an empty buffer the pointer is null and a write of zero bytes is
  // still queued.
  char* data = copy.get();
  return queueWrite(data, size, position, std::move(copy));
}

PromisePtr UVFile::writeInPlace(krel::VeskCallbackInfo& /*info*/, krel::VeskBufferView<char> buffer,
                                int64_t position) {
  return queueWrite(buffer.data, std::min(buffer.size, kMaxTransfer), position, nullptr);
}

void UVFile::buildPrototype(const std::shared_ptr<krel::Context>& context, napi_value /*cls*/,
                            napi_value prototype) {
  using krel::MethodDefinition;
  using krel::toMethod;
  using krel::toSyncMethod;
  // Close and read serve both forms; only write needs a separate function for its blocking form.
  context->setProperties(prototype, MethodDefinition{"close", toMethod(&UVFile::close)},
                         MethodDefinition{"read", toMethod(&UVFile::read)},
                         MethodDefinition{"write", toMethod(&UVFile::write)},
                         MethodDefinition{"closeSync", toSyncMethod(&UVFile::close)},
                         MethodDefinition{"readSync", toSyncMethod(&UVFile::read)},
                         MethodDefinition{"writeSync", toSyncMethod(&UVFile::writeInPlace)});
}

}  // namespace vesk::ostra
