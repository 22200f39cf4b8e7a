/*
 * Encodes a progress step as JSON and runs the byte copy loop that reports such steps. Both ends
 * of the copy are passed in as functions, so the loop knows nothing of files or archives.
 */
#include "projects/archive_progress.hpp"

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/french_system_error.hpp"

namespace velmiran {

shell::Json encode(const ArchiveProgress& progress) {
  return {{"op", progress.op},
          {"phase", progress.phase},
          {"currentBytes", progress.current_bytes},
          {"totalBytes", progress.total_bytes}};
}

std::string io_error_to_string(int error) {
  return platform::french_system_error(error);
}

Result<std::uint64_t> copy_with_archive_progress(const ArchiveReadFn& read,
                                                 const ArchiveWriteFn& write,
                                                 const ArchiveProgressSink& sink,
                                                 ArchiveProgress step) {
  using Clock = std::chrono::steady_clock;
  constexpr auto every = std::chrono::milliseconds(120);
  std::vector<char> buffer(64 * 1024);
  // Offset of this copy within a larger total: with step.current_bytes at 1000, a report after one
  // full 65536-byte block says 66536.
  const auto base = step.current_bytes;
  auto last_event = Clock::now();
  std::uint64_t copied = 0;
  while (true) {
    const long got = read(buffer.data(), buffer.size());
    if (got < 0) return CommandError(io_error_to_string(errno));
    if (got == 0) return copied;
    if (auto written = write(buffer.data(), static_cast<std::size_t>(got)); !written.ok()) {
      return written.error();
    }
    copied += static_cast<std::uint64_t>(got);
    // Tested only after a write, so a copy that ends within 120 ms reports nothing, and bytes
    // copied after the last report show up only in the returned count.
    if (Clock::now() - last_event >= every) {
      step.current_bytes = base + copied;
      sink(step);
      last_event = Clock::now();
    }
  }
}

}  // namespace velmiran
