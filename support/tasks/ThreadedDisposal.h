#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "support/tasks/TaskQueue.h"

namespace vesk::threading {

class ThreadedDisposal;

// One clean-up callback registered with a ThreadedDisposal, bound to the queue of the
// thread that stored it. A lock-free state machine makes the callback run at most once,
// on that queue, whichever of execute, cancel and the owner's destroyAll comes first and
// on whichever thread. Made with std::make_shared.
class DisposalToken : public std::enable_shared_from_this<DisposalToken> {
 public:
  enum class TokenStatus : std::int32_t {
    noCallback = 0,
    settingCallback = 1,
    armed = 2,
    executionPosted = 3,
    finished = 4,
  };

  explicit DisposalToken(const std::weak_ptr<ThreadedDisposal>& owner);
  DisposalToken(const std::weak_ptr<ThreadedDisposal>& owner,
                const std::shared_ptr<TaskQueue>& queue, std::function<void()>&& callback);
  DisposalToken(const DisposalToken&) = delete;
  DisposalToken& operator=(const DisposalToken&) = delete;

  // Stores the callback for later, bound to the calling thread's queue. Too late (the
  // token already has a callback or is done) it is called at once on the calling
  // thread, unless a cancel finished the token: then it is dropped unrun.
  void setCallback(std::function<void()>&& callback);
  // Posts the callback to its queue now and leaves the owner's list.
  void execute();
  // Drops the callback unrun (destroyed on its queue's thread) and leaves the owner's
  // list; a callback set later is dropped too. A token already finished (its callback
  // posted and run, or disposed before one was set) is left as it is.
  void cancel();
  // Posts the callback if the token is armed; true when it did.
  bool scheduleExecution();
  // Leaves the owner's list, unless destroyAll emptied it first.
  void removeTask();
  bool switchState(TokenStatus expected, TokenStatus desired);

 private:
  friend class ThreadedDisposal;
  using List = std::list<std::shared_ptr<DisposalToken>>;

  void runPostedCallback();
  // One swap from `seen` to finished, marking the token cancelled when it succeeds;
  // on failure `seen` holds the state found.
  bool finishAsCancel(TokenStatus& seen);
  bool finishedByCancel();

  std::weak_ptr<ThreadedDisposal> owner;
  std::shared_ptr<TaskQueue> queue;
  std::function<void()> callback;
  std::atomic<TokenStatus> status;
  // Both guarded by the owner's mutex: the entry is valid only while `inList`.
  List::iterator listPosition;
  bool inList = false;
  // Set only by the cancel whose swap finished the token, under `cancelMutex`, so that
  // whoever sees it finished knows whether it was cancelled rather than disposed.
  std::mutex cancelMutex;
  bool cancelled = false;
};

// The owner of a set of disposal tokens registered from any threads. destroyAll (also
// run by the destructor) posts every armed callback to its own queue. Held by
// std::shared_ptr.
class ThreadedDisposal : public std::enable_shared_from_this<ThreadedDisposal> {
 public:
  ThreadedDisposal();
  ~ThreadedDisposal();
  ThreadedDisposal(const ThreadedDisposal&) = delete;
  ThreadedDisposal& operator=(const ThreadedDisposal&) = delete;

  // An armed token bound to the calling thread's queue.
  std::shared_ptr<DisposalToken> addCallback(std::function<void()>&& callback);
  // A token without a callback yet.
  std::shared_ptr<DisposalToken> createToken();
  // Posts the armed callbacks, newest first, and empties the list.
  void destroyAll();

 private:
  friend class DisposalToken;

  std::shared_ptr<DisposalToken> registerToken(std::shared_ptr<DisposalToken> token);

  std::mutex mutex;
  // Newest first.
  DisposalToken::List tokens;
};

}  // namespace vesk::threading
