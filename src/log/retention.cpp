/*
 * Picks out a folder's log files by name and trims them to the newest few by modification time.
 * The clean-up takes its list from log_file_entries alone, so a file that fails the name test is
 * not considered for deletion.
 */
#include "log/retention.hpp"

#include <algorithm>
#include <string>

#include "log/utf8.hpp"

namespace velmiran::log {
namespace {

bool is_log_file_name(const std::string& name) {
  return name.starts_with("velmiran") && name.ends_with(".log") && is_valid_utf8(name);
}

struct Dated {
  std::filesystem::path path;
  std::filesystem::file_time_type modified;
};

}  // namespace

std::vector<std::filesystem::path> log_file_entries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (is_log_file_name(it->path().filename().string())) entries.push_back(it->path());
  }
  return entries;
}

void keep_newest_logs(const std::filesystem::path& folder, std::size_t keep) {
  std::vector<Dated> files;
  for (auto& path : log_file_entries(folder)) {
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(path, error);
    // An unreadable time becomes the smallest one there is, so the entry sorts behind the dated
    // files.
    files.push_back({std::move(path), error ? std::filesystem::file_time_type::min() : modified});
  }
  // Also keeps the iterator arithmetic below inside the vector.
  if (files.size() <= keep) return;
  std::sort(files.begin(), files.end(),
            [](const Dated& a, const Dated& b) { return a.modified > b.modified; });
  // With 7 files and keep = 5, the entries at 5 and 6, the two oldest, go.
  for (auto it = files.begin() + static_cast<std::ptrdiff_t>(keep); it != files.end(); ++it) {
    std::error_code ignored;
    std::filesystem::remove(it->path, ignored);
  }
}

}  // namespace velmiran::log
