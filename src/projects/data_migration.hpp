#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.hpp"

namespace velmiran {

enum class MigrationOutcome { nothing_to_do, migrated, retried_cleanup_only };

// "NothingToDo", "Migrated" or "RetriedCleanupOnly".
std::string_view migration_outcome_name(MigrationOutcome outcome);

// A folder of an earlier version and the folder that replaces it.
struct MigrationRoot {
  std::filesystem::path legacy;
  std::filesystem::path current;
};

// The four pairs in the order data, local, config, cache.
using MigrationRoots = std::vector<MigrationRoot>;

// The legacy roots beside each current folder (same parent, the legacy identifier); nullopt when
// a current folder has no parent.
std::optional<MigrationRoots> legacy_migration_roots(
    const std::vector<std::filesystem::path>& current);

// Moves the user's data from the legacy roots; a failure is the French text for the page.
// Progress is kept in "migration-state.json" of the data folder ("moving", then "done"), so an
// interrupted start runs the whole pass again; the legacy folders are removed only once nothing
// worth keeping is left in them.
Result<MigrationOutcome> run_data_migration(const MigrationRoots& roots);

// Writes `{"version":1,"status":"<status>"}` into the data folder.
Result<Nothing> write_migration_state(const std::filesystem::path& data, const std::string& status);

// Whether "migration-state.json" says exactly "done".
bool migration_state_done(const std::filesystem::path& data);

// Fails when a legacy folder still holds a file other than the names left behind on purpose.
Result<Nothing> check_legacy_leftovers(const MigrationRoots& roots);

}  // namespace velmiran
