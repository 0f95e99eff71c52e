#include "support/diagnostics/ThreadName.h"

#include <pthread.h>

#include "support/diagnostics/Tracing.h"

namespace vesk::utils {

void setThreadName(const std::string& name, int order) {
  Tracing::setThreadName(name, order);
  // Linux refuses names over 15 bytes (ERANGE); the trace name above still applies.
  (void)pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace vesk::utils
