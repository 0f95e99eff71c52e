/*
 * Creates a bucket with zeroed slots and frees what its events own when it is destroyed.
 */
#include "support/diagnostics/TracingBucket.h"

namespace vesk::utils {

TracingBucket::TracingBucket(std::thread::id owner) : threadId(owner), events{}, count(0) {}

TracingBucket::~TracingBucket() {
  // Testing before decrementing lets the unsigned index run from 65535 down to 0 without wrapping.
  // Every slot is visited whatever count says, so a slot that was filled but not committed is
  // released too.
  for (uint64_t i = kCapacity; i-- > 0;) {
    vesk_trace_event& event = events[i];
    if (event.destructor != nullptr) {
      auto destructor = event.destructor;
      event.destructor = nullptr;
      destructor(&event);
    }
  }
}

}  // namespace vesk::utils
