#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <utility>

namespace vesk::utils {

namespace detail {

// A listener list that tolerates removals while it is being dispatched: such
// removals only mark the node, and the outermost dispatch erases it at its end.
template <typename Listener>
class EventBase {
 public:
  using ListenerId = uint64_t;

  EventBase() = default;
  EventBase(const EventBase&) = delete;
  EventBase& operator=(const EventBase&) = delete;

  // Appends a listener; a dispatch already running does not reach it.
  ListenerId addListener(Listener listener) {
    const ListenerId id = nextId_++;
    listeners_.push_back(Node{std::move(listener), false, id});
    return id;
  }

  // Answers false when no live listener has this id.
  bool removeListener(ListenerId id) {
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
      if (it->id != id || it->removed) {
        continue;
      }
      if (dispatchDepth_ == 0) {
        listeners_.erase(it);
      } else {
        it->removed = true;
        cleanupPending_ = true;
      }
      return true;
    }
    return false;
  }

  size_t listenerCount() const {
    size_t count = 0;
    for (const Node& node : listeners_) {
      if (!node.removed) {
        ++count;
      }
    }
    return count;
  }

  // Applies `apply` to each listener that was registered when the dispatch
  // began and has not been removed since.
  template <typename Apply>
  void dispatchWithLambda(Apply&& apply) {
    if (listeners_.empty()) {
      return;
    }
    // The guard also ends the dispatch when a listener throws, so marked
    // nodes still get erased and later removals are not deferred forever.
    DepthGuard guard(*this);
    const auto last = std::prev(listeners_.end());
    for (auto it = listeners_.begin();; ++it) {
      if (!it->removed) {
        apply(it->listener);
      }
      if (it == last) {
        break;
      }
    }
  }

 private:
  struct Node {
    Listener listener;
    bool removed;
    ListenerId id;
  };

  class DepthGuard {
   public:
    explicit DepthGuard(EventBase& event) : event_(event) { ++event_.dispatchDepth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    ~DepthGuard() {
      if (--event_.dispatchDepth_ == 0 && event_.cleanupPending_) {
        event_.listeners_.remove_if([](const Node& node) { return node.removed; });
        event_.cleanupPending_ = false;
      }
    }

   private:
    EventBase& event_;
  };

  std::list<Node> listeners_;
  uint32_t dispatchDepth_ = 0;
  bool cleanupPending_ = false;
  ListenerId nextId_ = 1;
};

}  // namespace detail

// An event of one argument type. Every operation holds the event's recursive
// mutex, so a listener may dispatch the event again or remove itself.
template <typename Arg>
class ThreadedEvent : public detail::EventBase<std::function<void(Arg)>> {
  using Base = detail::EventBase<std::function<void(Arg)>>;

 public:
  using Listener = std::function<void(Arg)>;
  using typename Base::ListenerId;

  ListenerId addListener(Listener listener) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return Base::addListener(std::move(listener));
  }

  bool removeListener(ListenerId id) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return Base::removeListener(id);
  }

  size_t listenerCount() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return Base::listenerCount();
  }

  template <typename Apply>
  void dispatchWithLambda(Apply&& apply) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Base::dispatchWithLambda(std::forward<Apply>(apply));
  }

  void dispatch(Arg arg) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Each listener gets the argument as an lvalue: moving it into the first
    // listener would leave the later ones a moved-from value.
    Base::dispatchWithLambda([&arg](Listener& listener) { listener(arg); });
  }

 private:
  mutable std::recursive_mutex mutex_;
};

}  // namespace vesk::utils
