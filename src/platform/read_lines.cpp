/*
 * Splits what a descriptor yields into lines, keeping the unfinished one across reads, so a line
 * may span several of them.
 */
#include "platform/read_lines.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "log/utf8.hpp"

namespace velmiran::platform {
namespace {

bool deliver(std::string& line, const std::function<bool(std::string_view)>& on_line) {
  while (!line.empty() && line.back() == '\r') line.pop_back();
  const bool going = on_line(log::decode_utf8_lossy(line));
  line.clear();
  return going;
}

}  // namespace

void read_lines(int fd, const std::function<bool(std::string_view)>& on_line) {
  char buffer[8192];
  std::string line;
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came; nothing is lost by trying again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] != '\n') {
        line += buffer[i];
      } else if (!deliver(line, on_line)) {
        return;
      }
    }
  }
  // Text after the last newline still counts as a line.
  if (!line.empty()) deliver(line, on_line);
}

}  // namespace velmiran::platform
