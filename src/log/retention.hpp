#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace velmiran::log {

// The program's own log files in `folder`: entries whose name is valid UTF-8, starts with
// "velmiran" and ends with ".log" (the current file and the rotated ones). Empty when the
// folder cannot be read.
std::vector<std::filesystem::path> log_file_entries(const std::filesystem::path& folder);

// Start-up clean-up: keeps the `keep` most recently modified log files of `folder` and deletes
// the others (an entry whose time cannot be read counts as the oldest). Every failure is
// ignored; other files are never touched.
void keep_newest_logs(const std::filesystem::path& folder, std::size_t keep = 5);

}  // namespace velmiran::log
