/*
 * Turns the kernel's page counts for this process into bytes, with the parsing kept apart from the
 * system calls so that it works on any text.
 */
#include "platform/ProcessMemory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace ostra::platform {
namespace {

// Parses one decimal field after any leading spaces; advances past it.
bool readField(std::string_view& text, uint64_t& value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  // Accepts no sign or leading space, hence the loop above; a number too big for 64 bits fails.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) {
    return false;
  }
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

}  // namespace

std::optional<ProcessMemory> parseStatm(std::string_view text, uint64_t pageSize) {
  uint64_t totalPages = 0;
  uint64_t residentPages = 0;
  if (!readField(text, totalPages) || !readField(text, residentPages)) {
    return std::nullopt;
  }
  // The text puts the total first, the struct the resident size: "500 20" with 4096-byte pages
  // gives 81920 resident and 2048000 virtual bytes.
  return ProcessMemory{residentPages * pageSize, totalPages * pageSize};
}

std::optional<ProcessMemory> queryProcessMemory() {
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) {
    return std::nullopt;
  }
  // Plain system calls: this runs on the trace writer once per pass.
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  char buffer[256];
  ssize_t length;
  do {
    // A signal can interrupt the read before any data arrives; only that failure is retried.
    length = read(fd, buffer, sizeof(buffer) - 1);
  } while (length < 0 && errno == EINTR);
  close(fd);
  if (length <= 0) {
    return std::nullopt;
  }
  return parseStatm(std::string_view(buffer, static_cast<size_t>(length)),
                    static_cast<uint64_t>(pageSize));
}

}  // namespace ostra::platform
