#include "support/tasks/WorkerPool.h"

#include <exception>
#include <system_error>
#include <utility>

#include "support/tasks/TaskFailure.h"

namespace vesk::threading {

namespace {

void runReporting(PoolTask& task, WorkerPoolThread* thread) {
  try {
    task.run(thread);
  } catch (...) {
    reportCurrentTaskException();
  }
}

template <typename Tasks>
void destroyLastFirst(Tasks& tasks) {
  while (!tasks.empty()) {
    tasks.pop_back();
  }
}

}  // namespace

CurrentWorkerPoolThread& CurrentWorkerPoolThread::ref() {
  thread_local CurrentWorkerPoolThread holder;
  return holder;
}

CurrentWorkerPoolThread::~CurrentWorkerPoolThread() {
  instance = nullptr;
}

WorkerPoolThread::WorkerPoolThread(const std::shared_ptr<WorkerPool>& pool) : pool(pool) {
  localObjects_.max_load_factor(1.0F);
}

std::shared_ptr<WorkerPoolThread> WorkerPoolThread::current() {
  WorkerPoolThread* thread = CurrentWorkerPoolThread::ref().instance;
  return thread != nullptr ? thread->shared_from_this() : nullptr;
}

void WorkerPoolThread::enqueue(std::unique_ptr<PoolTask>&& task) {
  std::unique_ptr<PoolTask> refused;
  std::shared_ptr<WorkerPool> owner;
  {
    std::lock_guard lock(mutex);
    if (closed) {
      // Destroyed below, outside the lock: its destructor may enqueue again.
      refused = std::move(task);
    } else {
      tasks.push_back(std::move(task));
      owner = pool.lock();
    }
  }
  if (owner) {
    owner->notifyAll();
  }
}

bool WorkerPoolThread::hasOwnTasks() {
  std::lock_guard lock(mutex);
  return !tasks.empty();
}

void WorkerPoolThread::setThread(std::thread&& newThread) {
  if (thread.joinable()) {
    // makeThread sets the thread exactly once; replacing a running one would lose it.
    std::terminate();
  }
  thread = std::move(newThread);
}

void WorkerPoolThread::join() {
  if (thread.joinable()) {
    thread.join();
  }
}

bool WorkerPoolThread::poolGone() {
  std::lock_guard lock(mutex);
  return pool.expired();
}

void WorkerPoolThread::leave() {
  thread.detach();
  std::lock_guard lock(mutex);
  pool.reset();
}

void WorkerPoolThread::drainRunLoop() {
  std::vector<std::unique_ptr<PoolTask>> taken;
  {
    std::lock_guard lock(mutex);
    taken.swap(tasks);
  }
  for (auto& task : taken) {
    runReporting(*task, this);
  }
  destroyLastFirst(taken);
}

void WorkerPoolThread::cleanup() {
  // Destructors run outside the lock and may enqueue here (refused now) or add local
  // objects; go on until nothing is left.
  for (;;) {
    std::vector<std::unique_ptr<PoolTask>> leftovers;
    LocalObjects objects;
    {
      std::lock_guard lock(mutex);
      pool.reset();
      closed = true;
      leftovers.swap(tasks);
      objects.swap(localObjects_);
    }
    if (leftovers.empty() && objects.empty()) {
      return;
    }
    destroyLastFirst(leftovers);
    objects.clear();
  }
}

std::shared_ptr<WorkerPool> WorkerPool::instance() {
  static std::shared_ptr<WorkerPool> pool = std::make_shared<WorkerPool>();
  static WorkerPoolOwner owner(pool, 4);
  return pool;
}

WorkerPool::WorkerPool() = default;

WorkerPool::~WorkerPool() {
  join();
}

void WorkerPool::start(unsigned long count) {
  for (unsigned long i = 0; i < count; ++i) {
    makeThread();
  }
}

void WorkerPool::makeThread() {
  auto self = shared_from_this();
  auto poolThread = std::make_shared<WorkerPoolThread>(self);
  threads.push_back(poolThread);
  try {
    // The system thread holds its pool thread itself: one left to end on its own (the
    // pool went from one of its tasks) outlives `threads`. Otherwise join keeps the
    // pool alive for as long as the system thread runs.
    poolThread->setThread(std::thread([this, held = poolThread] { runWorker(held.get()); }));
  } catch (const std::system_error& error) {
    throw std::system_error(error.code(), "thread constructor failed");
  }
}

void WorkerPool::enqueue(std::unique_ptr<PoolTask>&& task) {
  std::unique_lock lock(mutex);
  if (shuttingDown) {
    lock.unlock();
    std::unique_ptr<PoolTask> refused = std::move(task);
    return;
  }
  tasks.push_back(std::move(task));
  // Under the lock, like every wake-up of the pool; measured, it also gives a single
  // producer several times the throughput of a wake-up after the unlock.
  condition.notify_one();
}

void WorkerPool::notifyAll() {
  // Under the pool's lock: an own list changes under its thread's lock only, so this is
  // what orders the change before a pool thread's last look or after its wait began.
  std::lock_guard lock(mutex);
  condition.notify_all();
}

void WorkerPool::join() {
  if (threads.empty()) {
    return;
  }
  {
    std::lock_guard lock(mutex);
    shuttingDown = true;
    condition.notify_all();
  }
  for (const auto& thread : threads) {
    if (thread.get() == CurrentWorkerPoolThread::ref().instance) {
      // Joined from one of its own tasks (the pool's last reference may have gone
      // there): a thread cannot join itself. Nobody waits for it, so the pool may go
      // before its task returns; from then it touches nothing of the pool.
      thread->leave();
    } else {
      thread->join();
    }
  }
  threads.clear();
  std::deque<std::unique_ptr<PoolTask>> leftovers;
  {
    std::lock_guard lock(mutex);
    leftovers.swap(tasks);
  }
  destroyLastFirst(leftovers);
}

void WorkerPool::runWorker(WorkerPoolThread* thread) {
  CurrentWorkerPoolThread::ref().instance = thread;
  runWorkerInnerLoop(thread);
  thread->cleanup();
  CurrentWorkerPoolThread::ref().instance = nullptr;
}

void WorkerPool::runWorkerInnerLoop(WorkerPoolThread* thread) {
  std::unique_lock lock(mutex);
  while (!shuttingDown) {
    if (!tasks.empty()) {
      std::unique_ptr<PoolTask> task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      runReporting(*task, thread);
      thread->drainRunLoop();
      task.reset();
      if (thread->poolGone()) {
        // The pool let this thread go inside the task, and may be destroyed already:
        // end without touching it.
        return;
      }
      lock.lock();
      continue;
    }
    // Own tasks are looked for before every wait, and drained without the pool's lock
    // so that they may enqueue to the pool.
    if (thread->hasOwnTasks()) {
      lock.unlock();
      thread->drainRunLoop();
      if (thread->poolGone()) {
        return;
      }
      lock.lock();
      continue;
    }
    condition.wait(lock);
  }
}

WorkerPoolOwner::WorkerPoolOwner(std::shared_ptr<WorkerPool> pool, unsigned long threadCount)
    : pool_(std::move(pool)) {
  pool_->start(threadCount);
}

WorkerPoolOwner::~WorkerPoolOwner() {
  pool_->join();
}

}  // namespace vesk::threading
