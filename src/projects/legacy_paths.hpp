#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/result.hpp"
#include "shell/json.hpp"

namespace velmiran {

// The legacy and new data roots as text, without a trailing separator.
struct LegacyPathRewrite {
  std::string legacy_root;
  std::string new_root;
};

// A stored path under the legacy data root, in the new layout: the separator that follows the
// root is kept for the whole relative part, "stems/" and "clips/" move under "media/"
// ("recordings/" stays), a top-level "*.zezera" under "projects/". Nothing for other paths (byte
// comparison, letter case included).
std::optional<std::string> rewrite_legacy_path(std::string_view path, const LegacyPathRewrite& map);

// Rewrites every text value of the tree (member names never); answers how many changed.
std::uint64_t rewrite_json_paths(shell::Json& value, const LegacyPathRewrite& map);

// Rewrites one project document through "<name>.zezera.migtmp" when a path changed, indented by
// two spaces with member order and number kinds kept; an unchanged document is not touched.
// Errors: "lecture {}: {}", "JSON invalide {}: {}", "écriture {}: {}", "rename {}: {}".
Result<std::uint64_t> rewrite_project_file_paths(const std::filesystem::path& file,
                                                 const LegacyPathRewrite& map);

}  // namespace velmiran
