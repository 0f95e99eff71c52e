#pragma once

namespace vesk::krel {

// An object owned by a Context: destroy tells it the runtime is going (inside
// a handle scope), destroys the runtime, then deletes it.
class ContextAttachment {
 public:
  virtual ~ContextAttachment() = default;
  virtual void willDestroyRuntime() = 0;
};

}  // namespace vesk::krel
