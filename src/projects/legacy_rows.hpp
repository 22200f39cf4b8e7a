#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "commands/result.hpp"
#include "projects/legacy_paths.hpp"

namespace velmiran {

// Rewrites the path columns of `projects` (path, app_data_path, video_path) that lie under the
// legacy data root, one UPDATE per changed row; answers how many rows changed. 0 without a
// database file. Errors: "ouverture {}: {}", "SELECT projects: {}", "UPDATE {}: {}".
Result<std::uint64_t> rewrite_project_rows(const std::filesystem::path& database,
                                           const LegacyPathRewrite& map);

// Rows with a path column that still begins with the legacy root, letter case included (the
// rewrite compares bytes, so a case variant is another folder and never counts as stale).
// Errors: "ouverture {}: {}", "COUNT stale: {}".
Result<std::int64_t> count_stale_project_rows(const std::filesystem::path& database,
                                              const std::string& legacy_root);

}  // namespace velmiran
