#pragma once

#include <functional>
#include <memory>

namespace vesk::threading {

// Calls a callback every interval on the task queue of the thread that started it,
// with no thread of its own: each firing is a delayed task that posts the next one
// before it calls the callback. start, stop, the destructor and the firings all run on
// that queue's thread.
class Timer {
 public:
  // The state a timer shares with its pending firing. Stopping swaps in a new one, so
  // a firing already on its way finds its own state stopped.
  struct TimerThread {
    bool running = false;
    // Shared by every state of one timer and held by a firing while it calls, so a
    // callback that stops and destroys its own timer keeps running on live captures.
    std::shared_ptr<std::function<void()>> callback;
  };

  Timer(long long intervalNs, std::function<void()> callback);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Starts firing unless running. On a thread without a current queue it reports the
  // error and the timer stays stopped.
  void start();
  void stop();

  // Posts one firing of `state` on the calling thread's current queue. With none (the
  // queue detached while the timer ran) the state stops and the error is reported; a
  // firing that finds it so does not call the callback.
  static void reschedule(long long intervalNs, const std::shared_ptr<TimerThread>& state);

 private:
  std::shared_ptr<TimerThread> timerThread;
  long long intervalNs;
};

}  // namespace vesk::threading
