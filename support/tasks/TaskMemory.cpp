#include "support/tasks/TaskMemory.h"

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define OSTRA_TASK_MEMORY_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTRA_TASK_MEMORY_POISON 1
#endif
#endif
#if defined(OSTRA_TASK_MEMORY_POISON)
#include <sanitizer/asan_interface.h>
#endif

namespace vesk::threading {

namespace {

constexpr std::size_t kGranule = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
constexpr std::size_t kClasses = TaskMemory::kMaxRecycledSize / kGranule;

struct Heap;

// Sits in front of every recycled block; keeps the block's payload aligned.
struct alignas(kGranule) Header {
  // Null for a block made after its thread's heap was given up: it goes back to
  // operator delete.
  Heap* owner;
  Header* next;
};

// One thread's blocks. Heaps are never destroyed (a block in flight names its heap
// until it comes back); the heap of an ended thread waits for the next new thread.
struct Heap {
  Header* local[kClasses] = {};
  // Blocks freed on other threads; apart from `local`, which only the owner touches.
  alignas(64) std::atomic<Header*> remote[kClasses] = {};
  Heap* nextIdle = nullptr;
};

constinit std::mutex gIdleMutex;
constinit Heap* gIdleHeaps = nullptr;

constinit thread_local Heap* tHeap = nullptr;
constinit thread_local bool tHeapGivenUp = false;

// Blocks of one class freed on this thread for one other heap, handed back together:
// one compare-and-swap per batch instead of a cache line taken from the owner per block.
struct ReturnBatch {
  Heap* owner = nullptr;
  std::size_t cls = 0;
  Header* first = nullptr;
  Header* last = nullptr;
  unsigned count = 0;
};
constexpr unsigned kReturnBatch = 32;
constinit thread_local ReturnBatch tReturn;
constinit thread_local bool tReturnRegistered = false;
constinit thread_local bool tReturnEnded = false;

constexpr std::size_t classOf(std::size_t size) {
  return size == 0 ? 0 : (size - 1) / kGranule;
}

constexpr std::size_t blockBytes(std::size_t cls) {
  return sizeof(Header) + (cls + 1) * kGranule;
}

void poison([[maybe_unused]] Header* block, [[maybe_unused]] std::size_t cls) {
#if defined(OSTRA_TASK_MEMORY_POISON)
  ASAN_POISON_MEMORY_REGION(block + 1, (cls + 1) * kGranule);
#endif
}

void unpoison([[maybe_unused]] Header* block, [[maybe_unused]] std::size_t cls) {
#if defined(OSTRA_TASK_MEMORY_POISON)
  ASAN_UNPOISON_MEMORY_REGION(block + 1, (cls + 1) * kGranule);
#endif
}

// The next block this thread will hand out, whose line was last written by the thread that
// freed it: fetched now, its transfer overlaps the work until the next allocation. For
// writing where the target has the instruction, for reading elsewhere.
void fetchAhead(const Header* block) {
  __builtin_prefetch(block, 1);
}

void pushRemote(Heap* owner, std::size_t cls, Header* first, Header* last) {
  std::atomic<Header*>& remote = owner->remote[cls];
  Header* head = remote.load(std::memory_order_relaxed);
  do {
    last->next = head;
  } while (!remote.compare_exchange_weak(head, first, std::memory_order_release,
                                         std::memory_order_relaxed));
  // The owner may take and reuse the blocks from here on: they are not touched again.
}

void flushReturns() {
  ReturnBatch& batch = tReturn;
  if (batch.count != 0) {
    pushRemote(batch.owner, batch.cls, batch.first, batch.last);
  }
  batch = ReturnBatch{};
}

class ReturnFlush {
 public:
  ReturnFlush() = default;
  ReturnFlush(const ReturnFlush&) = delete;
  ReturnFlush& operator=(const ReturnFlush&) = delete;
  ~ReturnFlush() {
    tReturnEnded = true;
    flushReturns();
  }
};

void returnBlock(Heap* owner, std::size_t cls, Header* block) {
  if (tReturnEnded) {
    pushRemote(owner, cls, block, block);
    return;
  }
  if (!tReturnRegistered) {
    tReturnRegistered = true;
    thread_local ReturnFlush flush;
  }
  ReturnBatch& batch = tReturn;
  if (batch.count != 0 && (batch.owner != owner || batch.cls != cls)) {
    flushReturns();
  }
  block->next = batch.first;
  batch.first = block;
  if (batch.count++ == 0) {
    batch.owner = owner;
    batch.cls = cls;
    batch.last = block;
  }
  if (batch.count == kReturnBatch) {
    flushReturns();
  }
}

void freeList(Header* block, std::size_t cls) {
  while (block != nullptr) {
    Header* next = block->next;
    unpoison(block, cls);
    ::operator delete(block);
    block = next;
  }
}

// At the thread's end its cached blocks go back to the allocator and the heap waits for
// another thread; blocks still in flight come back to it there.
void giveUpHeap() {
  tHeapGivenUp = true;
  Heap* heap = std::exchange(tHeap, nullptr);
  if (heap == nullptr) {
    return;
  }
  for (std::size_t cls = 0; cls < kClasses; ++cls) {
    freeList(std::exchange(heap->local[cls], nullptr), cls);
    freeList(heap->remote[cls].exchange(nullptr, std::memory_order_acquire), cls);
  }
  std::lock_guard lock(gIdleMutex);
  heap->nextIdle = gIdleHeaps;
  gIdleHeaps = heap;
}

class HeapGiveUp {
 public:
  HeapGiveUp() = default;
  HeapGiveUp(const HeapGiveUp&) = delete;
  HeapGiveUp& operator=(const HeapGiveUp&) = delete;
  ~HeapGiveUp() { giveUpHeap(); }
};

Heap* threadHeap() {
  if (tHeap != nullptr || tHeapGivenUp) {
    return tHeap;
  }
  {
    std::lock_guard lock(gIdleMutex);
    if (gIdleHeaps != nullptr) {
      tHeap = std::exchange(gIdleHeaps, gIdleHeaps->nextIdle);
    }
  }
  if (tHeap == nullptr) {
    // Raw: a heap outlives its thread and every block that names it, so nothing owns it.
    tHeap = new Heap();
  }
  thread_local HeapGiveUp giveUp;
  return tHeap;
}

}  // namespace

void* TaskMemory::allocate(std::size_t size) {
  if (size > kMaxRecycledSize) {
    return ::operator new(size);
  }
  const std::size_t cls = classOf(size);
  Heap* heap = threadHeap();
  if (heap != nullptr) {
    Header* block = heap->local[cls];
    if (block == nullptr && heap->remote[cls].load(std::memory_order_relaxed) != nullptr) {
      block = heap->remote[cls].exchange(nullptr, std::memory_order_acquire);
    }
    if (block != nullptr) {
      unpoison(block, cls);
      heap->local[cls] = block->next;
      if (block->next != nullptr) {
        fetchAhead(block->next);
      }
      return block + 1;
    }
  }
  auto* block = static_cast<Header*>(::operator new(blockBytes(cls)));
  block->owner = heap;
  block->next = nullptr;
  return block + 1;
}

void TaskMemory::release(void* memory, std::size_t size) noexcept {
  if (memory == nullptr) {
    return;
  }
  if (size > kMaxRecycledSize) {
    ::operator delete(memory);
    return;
  }
  const std::size_t cls = classOf(size);
  Header* block = static_cast<Header*>(memory) - 1;
  Heap* owner = block->owner;
  if (owner == nullptr) {
    ::operator delete(block);
    return;
  }
  if (owner == tHeap) {
    block->next = owner->local[cls];
    owner->local[cls] = block;
    poison(block, cls);
    return;
  }
  poison(block, cls);
  returnBlock(owner, cls, block);
}

}  // namespace vesk::threading
