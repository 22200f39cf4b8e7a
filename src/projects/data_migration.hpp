#pragma once

#include <filesystem>
#include <optional>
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

// The legacy roots beside each current folder (same parent, the legacy identifier); nullopt when
// a current folder has no parent.
std::optional<std::vector<MigrationRoot>> legacy_migration_roots(
    const std::vector<std::filesystem::path>& current);

// Moves the user's data from the legacy roots; a failure is the French text for the page.
Result<MigrationOutcome> run_data_migration(const std::vector<MigrationRoot>& roots);

}  // namespace velmiran
