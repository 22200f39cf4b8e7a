#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/result.hpp"
#include "projects/data_migration.hpp"

namespace velmiran {

// Where a top-level legacy entry goes: a path under one of the new folders, or nowhere.
struct LegacyDestination {
  enum class Root { data, local, config, cache, skip };
  Root root = Root::skip;
  std::filesystem::path relative;
};

LegacyDestination classify_legacy_data_entry(std::string_view name, bool folder);
LegacyDestination classify_legacy_local_entry(std::string_view name, bool folder);

// Component-wise equality: separators, doubled or trailing ones and "." components aside.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Moves every legacy entry to its place (cache, config, local, then data), settles the
// collisions (resume: the legacy file goes to quarantine; first run: the recreated file does and
// the legacy one takes its place), rewrites the stored paths (proxy index, projects.db, project
// documents) and checks that no row nor projects.db is left in the legacy layout.
Result<Nothing> migration_pass(const MigrationRoots& roots, bool resume);

// Takes that an earlier migration put in "media/recordings" of `data` go to "recordings", where
// the studio records, exports, archives, copies and deletes them, and the stored paths into
// them (project rows of `database`, working copies) follow. Nothing when there is no such
// folder; a take that collides with another of its name stays where it was.
Result<Nothing> move_takes_out_of_media(const std::filesystem::path& data,
                                        const std::filesystem::path& database);

}  // namespace velmiran
