#include "support/tasks/ThreadedDisposal.h"

#include <utility>

#include "support/tasks/DefaultWorkerQueue.h"

namespace vesk::threading {

using TokenStatus = DisposalToken::TokenStatus;

namespace {

// A thread without a queue of its own has no way back to it: its callbacks run on a
// background thread instead of on an empty queue.
std::shared_ptr<TaskQueue> callbackQueue() {
  if (auto queue = TaskQueue::current()) {
    return queue;
  }
  return DefaultWorkerQueue::instance();
}

}  // namespace

DisposalToken::DisposalToken(const std::weak_ptr<ThreadedDisposal>& owner)
    : owner(owner), status(TokenStatus::noCallback) {}

DisposalToken::DisposalToken(const std::weak_ptr<ThreadedDisposal>& owner,
                             const std::shared_ptr<TaskQueue>& queue,
                             std::function<void()>&& callback)
    : owner(owner), queue(queue), callback(std::move(callback)), status(TokenStatus::armed) {}

bool DisposalToken::switchState(TokenStatus expected, TokenStatus desired) {
  return status.compare_exchange_strong(expected, desired);
}

bool DisposalToken::finishedByCancel() {
  // A cancel holds the lock from its finishing swap until it has marked the token, so
  // whoever has seen `finished` finds the mark here.
  std::lock_guard lock(cancelMutex);
  return cancelled;
}

void DisposalToken::setCallback(std::function<void()>&& newCallback) {
  TokenStatus seen = TokenStatus::noCallback;
  if (!status.compare_exchange_strong(seen, TokenStatus::settingCallback)) {
    if (seen != TokenStatus::finished || !finishedByCancel()) {
      newCallback();
    }
    return;
  }
  queue = callbackQueue();
  callback = std::move(newCallback);
  if (switchState(TokenStatus::settingCallback, TokenStatus::armed)) {
    return;
  }
  // Finished meanwhile by another thread: disposed (call it now) or cancelled (drop it).
  if (!finishedByCancel()) {
    callback();
  }
  callback = nullptr;
}

bool DisposalToken::scheduleExecution() {
  TokenStatus seen = TokenStatus::armed;
  for (;;) {
    if (status.compare_exchange_strong(seen, TokenStatus::executionPosted)) {
      queue->async([self = shared_from_this()] { self->runPostedCallback(); });
      return true;
    }
    if (seen == TokenStatus::executionPosted || seen == TokenStatus::finished) {
      return false;
    }
    // noCallback or settingCallback: a callback set from now on is called at once.
    if (status.compare_exchange_strong(seen, TokenStatus::finished)) {
      return false;
    }
    seen = TokenStatus::armed;
  }
}

void DisposalToken::runPostedCallback() {
  if (switchState(TokenStatus::executionPosted, TokenStatus::finished)) {
    callback();
  }
  callback = nullptr;
}

void DisposalToken::execute() {
  if (scheduleExecution()) {
    removeTask();
  }
}

void DisposalToken::removeTask() {
  auto disposal = owner.lock();
  if (!disposal) {
    return;
  }
  std::shared_ptr<DisposalToken> entry;
  {
    std::lock_guard lock(disposal->mutex);
    if (!inList) {
      return;
    }
    entry = std::move(*listPosition);
    disposal->tokens.erase(listPosition);
    inList = false;
  }
  // The list's reference goes here, outside the owner's lock.
}

bool DisposalToken::finishAsCancel(TokenStatus& seen) {
  std::lock_guard lock(cancelMutex);
  if (!status.compare_exchange_strong(seen, TokenStatus::finished)) {
    return false;
  }
  cancelled = true;
  return true;
}

void DisposalToken::cancel() {
  TokenStatus seen = TokenStatus::armed;
  for (;;) {
    if (finishAsCancel(seen)) {
      removeTask();
      if (queue == TaskQueue::current()) {
        callback = nullptr;
      } else {
        queue->async([dropped = std::move(callback)]() mutable { dropped = nullptr; });
        callback = nullptr;
      }
      return;
    }
    if (seen == TokenStatus::finished) {
      return;
    }
    // noCallback, settingCallback or executionPosted: a posted task finds the token
    // finished and only drops the callback.
    if (finishAsCancel(seen)) {
      return;
    }
    seen = TokenStatus::armed;
  }
}

ThreadedDisposal::ThreadedDisposal() = default;

ThreadedDisposal::~ThreadedDisposal() {
  destroyAll();
}

std::shared_ptr<DisposalToken> ThreadedDisposal::registerToken(
    std::shared_ptr<DisposalToken> token) {
  std::lock_guard lock(mutex);
  tokens.push_front(token);
  token->listPosition = tokens.begin();
  token->inList = true;
  return token;
}

std::shared_ptr<DisposalToken> ThreadedDisposal::addCallback(std::function<void()>&& callback) {
  auto queue = callbackQueue();
  auto self = shared_from_this();
  return registerToken(std::make_shared<DisposalToken>(self, queue, std::move(callback)));
}

std::shared_ptr<DisposalToken> ThreadedDisposal::createToken() {
  auto self = shared_from_this();
  return registerToken(std::make_shared<DisposalToken>(self));
}

void ThreadedDisposal::destroyAll() {
  DisposalToken::List released;
  {
    std::lock_guard lock(mutex);
    for (const auto& token : tokens) {
      token->scheduleExecution();
      token->inList = false;
    }
    released.swap(tokens);
  }
  // The tokens are released outside the lock.
}

}  // namespace vesk::threading
