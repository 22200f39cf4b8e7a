#pragma once

#include <filesystem>

#include "commands/result.hpp"
#include "platform/byte_progress.hpp"

namespace velmiran {

// Unpacks the ZIP archive `archive` below `destination`, entries in archive order, missing
// folders created. A name that is empty, starts with "/" or "\", has ":" as its second byte or a
// ".." component (split at "/" and "\") is refused with "unsafe path in zip: {}", and the
// extraction stops there; what was unpacked before stays. A name ending with "/" or "\" makes
// a folder; "\" separates folders like "/". Each file is written under a temporary name beside
// its target and renamed over it; it keeps the entry's read and run bits, never setuid, setgid,
// sticky or write access for group and others. `progress` gets (bytes written, total of the
// file entries' sizes) after every 1 MiB piece and (total, total) at the end.
// Errors: "open zip: {}", "read zip archive: {}", "zip entry {}: {}" (index from 0),
// "unsafe path in zip: {}", "mkdir {}: {}", "mkdir parent {}: {}", "create {}: {}",
// "read {}: {}", "write {}: {}". Blocks; any thread.
Result<Nothing> extract_zip(const std::filesystem::path& archive,
                            const std::filesystem::path& destination, const ProgressFn& progress);

}  // namespace velmiran
