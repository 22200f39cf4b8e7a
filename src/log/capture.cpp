#include "log/capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "log/utf8.hpp"
#include "platform/unique_fd.hpp"
#include "shell/app.hpp"

namespace velmiran::log {
namespace {

constexpr std::size_t read_buffer_size = 8 * 1024;

using platform::UniqueFd;

std::error_code last_error() {
  return {errno, std::system_category()};
}

void log_captured_line(std::string_view bytes, Level stream_level) {
  auto text = decode_utf8_lossy(bytes);
  const auto last = text.find_last_not_of("\r\n");
  if (last == std::string::npos) return;
  text.erase(last + 1);
  const auto level = text.find("panicked at") != std::string::npos ? Level::error : stream_level;
  write(level, captured_output_target, text);
}

}  // namespace

void pump_captured_stream(int read_end, Level level) {
  const UniqueFd fd(read_end);
  std::array<char, read_buffer_size> buffer;
  std::string pending;  // the line read so far, without its "\n" yet
  for (;;) {
    const auto count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
    std::size_t start = 0;
    for (auto end = chunk.find('\n'); end != std::string_view::npos;
         end = chunk.find('\n', start)) {
      pending.append(chunk.substr(start, end + 1 - start));
      log_captured_line(pending, level);
      pending.clear();
      start = end + 1;
    }
    pending.append(chunk.substr(start));
  }
  if (!pending.empty()) log_captured_line(pending, level);
}

std::error_code capture_std_stream(int stream, Level level) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return last_error();
  UniqueFd read_end(ends[0]);
  const UniqueFd write_end(ends[1]);  // closed on return: `stream` is then its only copy
  if (stream == STDOUT_FILENO) std::fflush(stdout);
  if (::dup2(write_end.get(), stream) < 0) return last_error();
  if (stream == STDOUT_FILENO) std::setvbuf(stdout, nullptr, _IOLBF, 0);
  try {
    std::thread([fd = std::move(read_end), level]() mutable {
      pump_captured_stream(fd.release(), level);
    }).detach();
  } catch (const std::system_error&) {
    throw shell::FatalError("failed to spawn thread");
  }
  return {};
}

}  // namespace velmiran::log
