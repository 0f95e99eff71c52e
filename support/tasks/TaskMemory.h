#pragma once

#include <cstddef>

namespace vesk::threading {

// Memory for tasks, recycled per thread. A task is usually made on one thread and
// destroyed on another, which leaves the allocator's own per-thread cache empty on the
// maker's side and overfull on the other. Here a block freed on its maker's thread goes
// back to that thread's list at once; one freed elsewhere is handed back to the maker
// lock-free and picked up by its next allocation. A thread keeps as many blocks as it
// had tasks in flight at its peak, until it ends. Blocks are aligned as operator new's.
class TaskMemory {
 public:
  // Larger sizes go to operator new directly.
  static constexpr std::size_t kMaxRecycledSize = 256;

  static void* allocate(std::size_t size);
  // `size` is the one given to allocate.
  static void release(void* memory, std::size_t size) noexcept;
};

}  // namespace vesk::threading
