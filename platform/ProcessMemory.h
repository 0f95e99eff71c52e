#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostra::platform {

// The calling process's memory use in bytes.
struct ProcessMemory {
  uint64_t residentBytes = 0;
  uint64_t virtualBytes = 0;
};

// Reads /proc/self/statm (sizes in pages) and scales it by the page size; nothing when the file
// cannot be read or parsed.
std::optional<ProcessMemory> queryProcessMemory();

// Parses the first two fields of a statm text (total and resident pages).
std::optional<ProcessMemory> parseStatm(std::string_view text, uint64_t pageSize);

}  // namespace ostra::platform
