#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace velmiran::platform {

// Writes all `size` bytes to `fd`, resuming after interruptions; false on the first failure
// (errno tells why).
inline bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace velmiran::platform
