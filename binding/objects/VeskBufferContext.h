#pragma once

#include <memory>

#include "binding/objects/GenericVeskBuffer.h"
#include "napi/NapiTypes.h"

namespace vesk::krel {

class Context;

// The finaliser record of an external ArrayBuffer: keeps its native bytes
// alive until the engine collects the ArrayBuffer.
class BaseVeskBufferContext {
 public:
  BaseVeskBufferContext() = default;
  BaseVeskBufferContext(const BaseVeskBufferContext&) = delete;
  BaseVeskBufferContext& operator=(const BaseVeskBufferContext&) = delete;
  virtual ~BaseVeskBufferContext();

  // The engine's finaliser: deletes the record's reference and the record.
  static void finalize(napi_env env, void* data, void* hint);

  // The finalizing reference (count 0) to the ArrayBuffer.
  napi_ref reference = nullptr;
};

template <typename T>
class VeskBufferContext : public BaseVeskBufferContext {
 public:
  VeskBufferContext(std::shared_ptr<GenericVeskBuffer<T>> buffer, Context* context)
      : buffer_(std::move(buffer)), context_(context) {}

  Context* context() const { return context_; }

 private:
  std::shared_ptr<GenericVeskBuffer<T>> buffer_;
  Context* context_;
};

}  // namespace vesk::krel
