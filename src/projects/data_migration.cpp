#include "projects/data_migration.hpp"

#include "log/file.hpp"

namespace velmiran {

std::string_view migration_outcome_name(MigrationOutcome outcome) {
  switch (outcome) {
    case MigrationOutcome::migrated:
      return "Migrated";
    case MigrationOutcome::retried_cleanup_only:
      return "RetriedCleanupOnly";
    case MigrationOutcome::nothing_to_do:
      break;
  }
  return "NothingToDo";
}

std::optional<std::vector<MigrationRoot>> legacy_migration_roots(
    const std::vector<std::filesystem::path>& current) {
  std::vector<MigrationRoot> roots;
  for (const auto& folder : current) {
    if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
    roots.push_back({folder.parent_path() / "fr.dravel.velmiran", folder});
  }
  return roots;
}

Result<MigrationOutcome> run_data_migration(const std::vector<MigrationRoot>&) {
  log::info("velmiran::data_migration",
            "[migration] reprise des données des versions précédentes pas encore disponible dans "
            "cette version");
  return MigrationOutcome::nothing_to_do;
}

}  // namespace velmiran
