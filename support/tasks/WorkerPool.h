#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vesk::threading {

class WorkerPool;
class WorkerPoolThread;

// A unit of pool work. An exception leaving run is reported to the error reporter and
// the pool thread goes on.
class PoolTask {
 public:
  virtual ~PoolTask() = default;
  virtual void run(WorkerPoolThread* thread) = 0;
};

// One thread of a WorkerPool, with a list of tasks of its own for work that must run on
// this particular thread.
class WorkerPoolThread : public std::enable_shared_from_this<WorkerPoolThread> {
 public:
  // An object the pool thread owns until it ends.
  class LocalObject {
   public:
    virtual ~LocalObject() = default;
  };
  using LocalObjects = std::unordered_map<std::uint64_t, std::unique_ptr<LocalObject>>;

  explicit WorkerPoolThread(const std::shared_ptr<WorkerPool>& pool);
  WorkerPoolThread(const WorkerPoolThread&) = delete;
  WorkerPoolThread& operator=(const WorkerPoolThread&) = delete;

  // The calling thread's pool thread; empty on threads outside every pool.
  static std::shared_ptr<WorkerPoolThread> current();

  // Runs the task on this thread after its current shared task or its next wake-up.
  // From any thread; once the thread has ended the task is destroyed unrun at once.
  void enqueue(std::unique_ptr<PoolTask>&& task);
  // Takes over the system thread; once only.
  void setThread(std::thread&& thread);
  void join();
  // Runs and then destroys the own tasks queued so far.
  void drainRunLoop();
  // The thread's last step: lets go of the pool, destroys its own tasks unrun and its
  // local objects.
  void cleanup();

  // Only on this pool thread.
  LocalObjects& localObjects() { return localObjects_; }

 private:
  friend class WorkerPool;

  bool hasOwnTasks();
  // The pool has let this thread go, or its last reference has gone (its destructor
  // may still be running elsewhere).
  bool poolGone();
  // Detaches the system thread, which is left to end by itself, and lets go of the
  // pool. Only on this pool thread.
  void leave();

  std::weak_ptr<WorkerPool> pool;
  std::thread thread;
  std::mutex mutex;
  // Guarded by `mutex`, as are `pool` and `closed`.
  std::vector<std::unique_ptr<PoolTask>> tasks;
  LocalObjects localObjects_;
  bool closed = false;
};

// A fixed set of threads sharing one first-in, first-out list of pool tasks. Held by
// std::shared_ptr; start, makeThread and join belong to the pool's owner, enqueue may be
// called from any thread. Lock order: the pool's mutex before a pool thread's.
class WorkerPool : public std::enable_shared_from_this<WorkerPool> {
 public:
  // The process pool, four threads, joined at process exit.
  static std::shared_ptr<WorkerPool> instance();

  WorkerPool();
  // Joins a pool that was not joined. When the last reference goes on one of the
  // pool's own threads, that thread is left to end on its own once its task returns.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void start(unsigned long count);
  // std::system_error "thread constructor failed" when the thread cannot start.
  void makeThread();
  // The oldest task goes first. After join the task is destroyed unrun at once.
  void enqueue(std::unique_ptr<PoolTask>&& task);
  void notifyAll();
  // Stops the threads after their current tasks, joins them and destroys the tasks
  // still queued, unrun. A pool without threads is left alone. Called on a pool thread
  // (from one of its tasks), it joins the others and leaves that one to end on its
  // own after the task.
  void join();

  void runWorker(WorkerPoolThread* thread);
  void runWorkerInnerLoop(WorkerPoolThread* thread);

 private:
  std::vector<std::shared_ptr<WorkerPoolThread>> threads;
  std::deque<std::unique_ptr<PoolTask>> tasks;
  std::mutex mutex;
  bool shuttingDown = false;
  std::condition_variable condition;
};

// The calling thread's pool thread (null outside pools).
class CurrentWorkerPoolThread {
 public:
  static CurrentWorkerPoolThread& ref();
  ~CurrentWorkerPoolThread();

  WorkerPoolThread* instance = nullptr;
};

// Starts its pool's threads and joins the pool when it goes.
class WorkerPoolOwner {
 public:
  WorkerPoolOwner(std::shared_ptr<WorkerPool> pool, unsigned long threadCount);
  ~WorkerPoolOwner();
  WorkerPoolOwner(const WorkerPoolOwner&) = delete;
  WorkerPoolOwner& operator=(const WorkerPoolOwner&) = delete;

 private:
  std::shared_ptr<WorkerPool> pool_;
};

}  // namespace vesk::threading
