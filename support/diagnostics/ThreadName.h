#pragma once

#include <string>

namespace vesk::utils {

// Names the calling thread for tracing (display name and sort order), then for the system.
// A name the system refuses (Linux takes at most 15 bytes) still serves for tracing.
void setThreadName(const std::string& name, int order);

}  // namespace vesk::utils
