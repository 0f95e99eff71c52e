#pragma once

namespace vesk::krel {

// The JavaScript class of one bound native class in one Context, owned by the
// Context's prototypes registry.
class PrototypeRef {
 public:
  PrototypeRef() = default;
  PrototypeRef(const PrototypeRef&) = delete;
  PrototypeRef& operator=(const PrototypeRef&) = delete;
  ~PrototypeRef();
};

}  // namespace vesk::krel
