/*
 * Sends the process's standard streams to the log through pipes. `capture_std_stream` puts a pipe
 * in place of a stream and starts a detached reader, which runs `pump_captured_stream`. The former
 * descriptor and a future for the reader's end are kept in `captures`. `end_std_capture` takes
 * that list, puts the descriptors back and waits for the readers.
 */
#include "log/capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log/utf8.hpp"
#include "platform/unique_fd.hpp"
#include "shell/app.hpp"

namespace velmiran::log {
namespace {

constexpr std::size_t read_buffer_size = 8 * 1024;

using platform::UniqueFd;

// A stream taken over by `capture_std_stream`: its former descriptor and its reader's end.
struct Capture {
  int stream;
  UniqueFd original;
  // Ready once the reader has logged its last line; a detached thread cannot be joined, so this is
  // how its end is awaited.
  std::future<void> drained;
};

std::mutex captures_lock;
std::vector<Capture> captures;  // guarded by captures_lock

void flush_stream(int stream) {
  // Another descriptor has no known `FILE`, and `fflush` of null flushes all open output streams.
  std::fflush(stream == STDOUT_FILENO ? stdout : stream == STDERR_FILENO ? stderr : nullptr);
}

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

// A line may span reads: "ab\ncd" followed by "e\n" logs "ab", keeps "cd" pending, then logs
// "cde".
void pump_captured_stream(int read_end, Level level) {
  const UniqueFd fd(read_end);
  std::array<char, read_buffer_size> buffer;
  std::string pending;  // the line read so far, without its "\n" yet
  for (;;) {
    const auto count = ::read(fd.get(), buffer.data(), buffer.size());
    // A signal interrupted the read; that is not the end of the stream.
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
  // The 3 keeps the copy off descriptors 0 to 2, even if one of them is free.
  UniqueFd original(::fcntl(stream, F_DUPFD_CLOEXEC, 3));
  // When `stream` has no descriptor to copy, /dev/null stands in, so that `end_std_capture` has
  // something to put back.
  if (!original) original.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  // Text printed before the capture still goes to its former destination, not into the pipe.
  flush_stream(stream);
  if (::dup2(write_end.get(), stream) < 0) return last_error();
  if (stream == STDOUT_FILENO) std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::promise<void> drained;
  auto future = drained.get_future();
  try {
    std::thread([fd = std::move(read_end), level, drained = std::move(drained)]() mutable {
      pump_captured_stream(fd.release(), level);
      drained.set_value();
    }).detach();
  } catch (const std::system_error&) {
    throw shell::FatalError("failed to spawn thread");
  }
  const std::lock_guard lock(captures_lock);
  captures.push_back({stream, std::move(original), std::move(future)});
  return {};
}

// The list is taken whole under the lock, so a second call finds nothing to restore and the
// waiting happens with the lock released.
void end_std_capture(std::chrono::milliseconds limit) {
  std::vector<Capture> ended;
  {
    const std::lock_guard lock(captures_lock);
    ended.swap(captures);
  }
  for (auto& capture : ended) {
    // Must precede the `dup2`: text still buffered belongs to the pipe and its reader.
    flush_stream(capture.stream);
    ::dup2(capture.original.get(), capture.stream);
  }
  // One deadline for all readers. It is needed because a child process that inherited the stream
  // can keep the pipe open, and its reader then sees no end of file.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (auto& capture : ended) capture.drained.wait_until(deadline);
}

}  // namespace velmiran::log
