#pragma once

#include <string>
#include <vector>

namespace vesk::utils {

// Stores the first `count` arguments; the count must not be negative. Throws
// std::invalid_argument for a null array with a positive count; a null
// argument is stored as the empty string. No lock: call before other threads
// read them.
void setArgValues(int count, const char* const* arguments);

// The stored arguments; empty until setArgValues fills them.
const std::vector<std::string>& getArgValues();

}  // namespace vesk::utils
