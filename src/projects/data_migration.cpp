/*
 * Moves the user's data from the legacy folders to the current ones at start and then deletes the
 * old folders. run_data_migration picks the path from two facts: whether a legacy folder still
 * exists and whether the state file says "done". Both paths run migration_pass, then
 * check_legacy_leftovers, and reach remove_legacy_roots only when both succeeded. That order is
 * what protects the data, since the removal deletes whole trees without looking inside.
 */
#include "projects/data_migration.hpp"

#include "log/file.hpp"
#include "platform/file_replace.hpp"
#include "projects/merge_move.hpp"
#include "projects/migration_pass.hpp"
#include "shell/json.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view target = "velmiran_lib::data_migration";
constexpr std::string_view legacy_identifier = "fr.dravel.velmiran";
constexpr std::string_view state_file = "migration-state.json";

// Compared at each depth and case-sensitively. A folder with one of these names is skipped whole,
// so nothing inside it can hold up the removal.
bool is_kept_name(const fs::path& name) {
  static const std::string_view names[] = {".cookies", ".DS_Store", "EBWebView",
                                           "zezera-session.lock", "migration-state.json"};
  const auto text = name.string();
  return std::find(std::begin(names), std::end(names), text) != std::end(names);
}

void collect_legacy_leftovers(const fs::path& folder, std::vector<fs::path>& leftovers) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  // A folder that cannot be opened counts as a leftover itself, because its content is unknown and
  // must not be deleted.
  if (error) {
    leftovers.push_back(folder);
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (is_kept_name(it->path().filename())) continue;
    std::error_code kind;
    // When the status cannot be read, the entry is neither link nor folder and falls through to
    // the leftovers, which cancels the removal.
    const auto status = it->symlink_status(kind);
    // Links were left in place, their targets untouched; they go with the folder.
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      collect_legacy_leftovers(it->path(), leftovers);
    } else {
      leftovers.push_back(it->path());
    }
  }
}

// The existing legacy folders, each once, in the order data, local, config, cache.
std::vector<fs::path> distinct_legacy_folders(const MigrationRoots& roots) {
  std::vector<fs::path> folders;
  for (const auto& root : roots) {
    // Several roots may share one legacy folder; listing it twice would count its leftovers twice.
    const bool seen = std::any_of(folders.begin(), folders.end(), [&](const fs::path& taken) {
      return same_path(taken, root.legacy);
    });
    std::error_code error;
    if (!seen && fs::exists(fs::symlink_status(root.legacy, error))) folders.push_back(root.legacy);
  }
  return folders;
}

// A failed removal is logged but does not fail the migration: the folder is still there at the
// next start, which then takes the retried_cleanup path.
void remove_legacy_roots(const MigrationRoots& roots) {
  for (const auto& folder : distinct_legacy_folders(roots)) {
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) {
      log::warn(target,
                "[migration] suppression " + quoted(folder) + " échouée : " + error.message());
    }
  }
}

bool any_legacy_folder(const MigrationRoots& roots) {
  return std::any_of(roots.begin(), roots.end(), [](const MigrationRoot& root) {
    std::error_code error;
    // Looks at the link itself, so a link whose target is gone still counts as a legacy folder,
    // just as in distinct_legacy_folders.
    return fs::exists(fs::symlink_status(root.legacy, error));
  });
}

// Failures are ignored here.
void create_layout(const fs::path& data) {
  for (const char* folder : {"projects", "media/stems", "media/clips", "recordings",
                             "settings/corrections", "runtime", "backups"}) {
    std::error_code ignored;
    fs::create_directories(data / folder, ignored);
  }
}

Result<MigrationOutcome> first_migration(const MigrationRoots& roots) {
  const auto& data = roots[0].current;
  log::info(target,
            "[migration] démarrage " + std::string(legacy_identifier) + " -> " + quoted(data));
  if (auto written = write_migration_state(data, "moving"); !written.ok()) return written.error();
  if (auto passed = migration_pass(roots, false); !passed.ok()) return passed.error();
  if (auto checked = check_legacy_leftovers(roots); !checked.ok()) return checked.error();
  // Written before the removal: if the program stops while deleting, the next start finds "done"
  // with a legacy folder left and only retries the cleanup.
  if (auto written = write_migration_state(data, "done"); !written.ok()) return written.error();
  remove_legacy_roots(roots);
  log::info(target, "[migration] terminée");
  return MigrationOutcome::migrated;
}

// Runs the passes again before deleting, so files still in the old folders get another chance to
// move. The state file already says "done" and is not rewritten.
Result<MigrationOutcome> retried_cleanup(const MigrationRoots& roots) {
  log::info(target,
            "[migration] ancienne racine encore présente malgré `done` : reprise des passes");
  if (auto passed = migration_pass(roots, true); !passed.ok()) return passed.error();
  if (auto checked = check_legacy_leftovers(roots); !checked.ok()) return checked.error();
  remove_legacy_roots(roots);
  return MigrationOutcome::retried_cleanup_only;
}

}  // namespace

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

std::optional<MigrationRoots> legacy_migration_roots(const std::vector<fs::path>& current) {
  MigrationRoots roots;
  for (const auto& folder : current) {
    // "/a/b" yields the legacy folder "/a/fr.dravel.velmiran". A bare relative name or the root
    // "/" has no usable parent, and one such folder voids the whole list.
    if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
    roots.push_back({folder.parent_path() / legacy_identifier, folder});
  }
  return roots;
}

// Creates the folder itself because create_layout drops its errors; a data folder that cannot be
// created is therefore reported from here.
Result<Nothing> write_migration_state(const fs::path& data, const std::string& status) {
  std::error_code error;
  fs::create_directories(data, error);
  if (error) return error.message();
  const shell::Json state = {{"version", 1}, {"status", status}};
  if (auto written = replace_file_contents(data / state_file, state.dump()); !written.ok()) {
    return written.error();
  }
  return Nothing{};
}

bool migration_state_done(const fs::path& data) {
  auto text = read_whole_file(data / state_file);
  if (!text.ok()) return false;
  const auto state = shell::parse_json(text.value());
  if (!state.is_object() || !state.contains("status") || !state.contains("version")) return false;
  // The version only has to be an unsigned number; its value is not compared.
  // {"version":1,"status":"moving"} and {"version":"1","status":"done"} both answer false.
  return state["version"].is_number_unsigned() && state["status"] == "done";
}

Result<Nothing> check_legacy_leftovers(const MigrationRoots& roots) {
  std::vector<fs::path> leftovers;
  for (const auto& folder : distinct_legacy_folders(roots)) {
    collect_legacy_leftovers(folder, leftovers);
  }
  if (leftovers.empty()) return Nothing{};
  // The log gets each leftover, while the returned text carries only the count and the first path.
  for (const auto& leftover : leftovers) {
    log::error(target, "[migration] reste dans l'ancien dossier : " + quoted(leftover));
  }
  return std::to_string(leftovers.size()) +
         " entrée(s) subsistent dans l'ancien dossier, suppression annulée (première : " +
         quoted(leftovers.front()) + ")";
}

// Needs at least three roots in the documented order, since it indexes the data pair as 0 and the
// config pair as 2. Without a legacy folder the outcome is nothing_to_do whatever the state file
// says, and no state is written.
Result<MigrationOutcome> run_data_migration(const MigrationRoots& roots) {
  const auto& data = roots[0].current;
  create_layout(data);
  const bool done = migration_state_done(data);
  auto outcome = any_legacy_folder(roots)
                     ? (done ? retried_cleanup(roots) : first_migration(roots))
                     : Result<MigrationOutcome>(MigrationOutcome::nothing_to_do);
  if (!outcome.ok()) return outcome;
  // Also runs when there was nothing to migrate, but not after a failed migration; its own failure
  // replaces an outcome already reached.
  if (auto moved = move_takes_out_of_media(data, roots[2].current / "projects.db"); !moved.ok()) {
    return moved.error();
  }
  return outcome;
}

}  // namespace velmiran
