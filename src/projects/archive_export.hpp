#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "commands/result.hpp"
#include "projects/archive_progress.hpp"
#include "shell/app.hpp"

namespace velmiran {

// What goes into a `.zezerapkg`: the project file, an optional video and the regular files
// directly inside the stems and recordings folders (links and subfolders are left out).
struct ArchiveExportRequest {
  std::filesystem::path project_path;
  std::optional<std::filesystem::path> video_path;  // empty or absent: no video
  std::filesystem::path archive_path;
  std::filesystem::path stems_dir;
  std::filesystem::path recordings_dir;
};

// The manifest as the archive holds it: indented by two spaces, no final newline.
std::string archive_manifest_json(const std::string& project_filename,
                                  const std::optional<std::string>& video_filename, bool stems,
                                  bool recordings);

// Writes the archive through a temporary file of its own beside it (its folder created), synced
// and renamed into place, so an existing archive is only replaced by a complete one and two
// exports to one path each write a whole archive; the temporary file is removed after a failed
// write, and one a killed export left goes with the next export to that path. Only regular files
// are read, each up to the size it had when opened: a FIFO or a device is refused. Progress:
// "project", "video", "stems", "recordings" at their start, at most every 120 ms during copies,
// then "done".
Result<Nothing> write_project_archive_file(const ArchiveExportRequest& request,
                                           const ArchiveProgressSink& sink);

// The command: the project's stems and recordings folders resolved from `project_id`.
Result<Nothing> export_project_archive(shell::App& app, const std::string& project_id,
                                       const std::string& project_path,
                                       const std::optional<std::string>& video_path,
                                       const std::string& archive_path);

}  // namespace velmiran
