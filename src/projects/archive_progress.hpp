#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "commands/result.hpp"
#include "shell/json.hpp"

namespace velmiran {

// The payload of "project-archive:progress".
struct ArchiveProgress {
  std::string op;     // "export" or "import"
  std::string phase;  // "project", "video", "stems", "recordings", "extract", "done"
  std::uint64_t current_bytes = 0;
  std::uint64_t total_bytes = 0;
};
shell::Json encode(const ArchiveProgress& progress);

inline constexpr std::string_view archive_progress_event = "project-archive:progress";

// Where progress goes: the command emits it to every window, tests collect it.
using ArchiveProgressSink = std::function<void(const ArchiveProgress&)>;

// The user's French text of a system error ("Plus d'espace libre sur le disque"…, see
// `platform::french_system_error`).
std::string io_error_to_string(int error);

// Reads into the buffer: bytes read, 0 at the end, -1 with errno set.
using ArchiveReadFn = std::function<long(char* buffer, std::size_t size)>;
// Writes all of it, or answers the failure's text.
using ArchiveWriteFn = std::function<Result<Nothing>(const char* data, std::size_t size)>;

// Copies in 64 KiB steps, reporting `step` at most once per 120 ms (never at the end) with
// currentBytes = step.current_bytes + bytes copied so far. Answers the bytes copied, or the
// text of the first failure (a read error as `io_error_to_string`).
Result<std::uint64_t> copy_with_archive_progress(const ArchiveReadFn& read,
                                                 const ArchiveWriteFn& write,
                                                 const ArchiveProgressSink& sink,
                                                 ArchiveProgress step);

}  // namespace velmiran
