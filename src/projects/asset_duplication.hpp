#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "commands/result.hpp"
#include "shell/app.hpp"

namespace velmiran {

struct DuplicateAssetsResult {
  std::optional<std::string> stems_dir;
  std::optional<std::string> clips_dir;
  std::optional<std::string> recordings_dir;
};
shell::Json encode(const DuplicateAssetsResult& result);

// Copies a folder tree; folders that are links are copied like files (their target's content).
// A source that is not a folder is no error and copies nothing.
std::error_code copy_dir_recursive(const std::filesystem::path& source,
                                   const std::filesystem::path& target);

// Copies a project's media folders (stems and clips when they hold something, recordings when
// the folder exists) to a new id, then, as a best effort, its waveform caches, thumbnail, the
// thumbnail's user-choice marker and candidate frames. The same id twice is refused.
Result<DuplicateAssetsResult> duplicate_project_assets(const shell::App& app,
                                                       const std::string& old_id,
                                                       const std::string& new_id);

}  // namespace velmiran
