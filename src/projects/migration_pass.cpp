/*
 * Carries the data of a legacy folder layout over to the current one. migration_pass walks each
 * legacy folder, and a classifier turns every top-level name into a destination that merge_move
 * then fills. Collisions from all the walks share one list, settled once the last walk is over.
 * Only then are the stored paths rewritten and checked, because they must describe where the files
 * ended up. The first failure stops the pass and is returned as text; what was moved before it
 * stays moved, and a later pass finds those entries gone from the legacy side.
 */
#include "projects/migration_pass.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "log/file.hpp"
#include "projects/legacy_paths.hpp"
#include "projects/legacy_rows.hpp"
#include "projects/merge_move.hpp"
#include "projects/proxy_index_migration.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;
using Root = LegacyDestination::Root;

constexpr std::string_view target = "velmiran_lib::data_migration";
// Index of each folder pair in MigrationRoots.
enum Pair : std::size_t { data = 0, local = 1, config = 2, cache = 3 };

bool is_any_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_browser_leftover(std::string_view name) {
  return is_any_of(name, {".cookies", "EBWebView", ".DS_Store"});
}

// Cache entries keep their name under the new cache folder; the empty result has the root `skip`,
// which leaves the entry in the legacy folder.
LegacyDestination classify_legacy_cache_entry(std::string_view name) {
  if (is_browser_leftover(name)) return {};
  return {Root::cache, fs::path(name)};
}

// Translates a destination root into an index of `roots`. Root::skip lies past the end of the
// table, so callers must filter it out first, as walk_legacy_folder does.
const fs::path& new_folder(const MigrationRoots& roots, Root root) {
  static const std::array<Pair, 4> pairs = {data, local, config, cache};
  return roots[pairs[static_cast<std::size_t>(root)]].current;
}

Result<Nothing> walk_legacy_folder(const MigrationRoots& roots, const fs::path& folder,
                                   LegacyDestination (*classify)(std::string_view, bool),
                                   std::vector<Collision>& collisions) {
  std::error_code error;
  // A legacy folder that does not exist has nothing to move and counts as done.
  if (!fs::exists(fs::symlink_status(folder, error))) return Nothing{};
  // The listing is finished before anything moves, since each move takes an entry out of the
  // folder being read.
  std::vector<fs::path> entries;
  fs::directory_iterator it(folder, error);
  if (error) return "read_dir " + quoted(folder) + ": " + error.message();
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return error.message();
    entries.push_back(it->path());
  }
  // A failed increment turns the iterator into the end iterator, so the loop can stop before its
  // own check sees the error.
  if (error) return error.message();
  for (const auto& entry : entries) {
    const auto name = entry.filename().string();
    // is_directory follows links, so a link to a folder is classified as a folder; merge_move
    // still leaves the link where it is.
    const auto destination = classify(name, fs::is_directory(entry, error));
    if (destination.root == Root::skip) continue;
    const auto to = new_folder(roots, destination.root) / destination.relative;
    if (const auto failed = merge_move(entry, to, collisions)) {
      return "déplacement " + name + ": " + failed.message();
    }
  }
  return Nothing{};
}

// `path` relative to the first of `folders` holding it, else its file name.
fs::path relative_to_first(const fs::path& path, const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    const auto relative = path.lexically_relative(folder);
    // The comparison is on the text of the paths alone. For "/old/clips/a.mp4", the folder "/old"
    // gives "clips/a.mp4", while "/other" gives a path starting with ".." and is passed over.
    if (!relative.empty() && *relative.begin() != "..") return relative;
  }
  return path.filename();
}

std::vector<fs::path> folders_of(const MigrationRoots& roots, bool legacy) {
  std::vector<fs::path> folders;
  for (const auto& root : roots) folders.push_back(legacy ? root.legacy : root.current);
  return folders;
}

// Clears each recorded collision by moving one of the two files under "backups/migration-conflits"
// in the new data folder. Take "/old/clips/a.mp4" against "/new/media/clips/a.mp4": on a resumed
// run the old file goes to "clips/a.mp4" in quarantine. On a first run the new file goes to
// "media/clips/a.mp4" there, and the old one takes its place.
Result<Nothing> settle_collisions(const MigrationRoots& roots, bool resume,
                                  const std::vector<Collision>& collisions) {
  const auto quarantine = roots[data].current / "backups" / "migration-conflits";
  for (const auto& [source, destination] : collisions) {
    if (resume) {
      const auto to = quarantine / relative_to_first(source, folders_of(roots, true));
      log::warn(target, "[migration] collision divergente mise en quarantaine : " + quoted(source) +
                            " -> " + quoted(to));
      if (const auto failed = move_to_quarantine(source, to)) {
        return "quarantaine " + quoted(source) + ": " + failed.message();
      }
      continue;
    }
    std::error_code error;
    // Without a source there is nothing to put in the destination's place, so the destination is
    // not displaced.
    if (!fs::exists(fs::symlink_status(source, error))) continue;
    const auto to = quarantine / relative_to_first(destination, folders_of(roots, false));
    log::warn(target,
              "[migration] collision : l'ancien fichier gagne, l'homonyme recréé part en "
              "quarantaine : " +
                  quoted(destination) + " -> " + quoted(to));
    // The destination has to be cleared before the second merge_move, which would otherwise record
    // the same collision again.
    if (const auto failed = move_to_quarantine(destination, to)) {
      return "quarantaine " + quoted(destination) + ": " + failed.message();
    }
    std::vector<Collision> again;
    if (const auto failed = merge_move(source, destination, again)) {
      return "déplacement après quarantaine " + quoted(source) + ": " + failed.message();
    }
    // merge_move reports success even when it leaves the source behind, so the list tells whether
    // the legacy file really took the place.
    if (!again.empty()) return "collision persistante après quarantaine : " + quoted(source);
  }
  return Nothing{};
}

// Drops trailing slashes, so "/old//" becomes "/old", but keeps "/" itself. The result serves as a
// prefix: with a slash at the end, the stale count would miss a stored path that is exactly the
// folder.
std::string root_text(const fs::path& folder) {
  auto text = folder.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Handles the ".zezera" files directly inside `folder`, without descending. A document that fails
// is logged and the others still get their turn; the caller is not told, unlike with the database
// rows.
void rewrite_project_documents(const fs::path& folder, const LegacyPathRewrite& map) {
  std::error_code error;
  std::vector<fs::path> documents;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (it->path().extension() == ".zezera") documents.push_back(it->path());
  }
  for (const auto& document : documents) {
    auto rewritten = rewrite_project_file_paths(document, map);
    if (!rewritten.ok()) {
      log::warn(target, "[migration] réécriture " + quoted(document) +
                            " échouée : " + rewritten.error().value.get<std::string>());
    }
  }
}

// Works on the new locations, so the moves must be over: "proxy", "projects.db" and "projects" are
// where the classifiers send the legacy proxy cache, index and documents. The one mapping used
// goes from the legacy data folder to the new one.
Result<Nothing> rewrite_stored_paths(const MigrationRoots& roots) {
  const LegacyPathRewrite map{root_text(roots[data].legacy), root_text(roots[data].current)};
  (void)migrate_proxy_index(roots[cache].current / "proxy", map.legacy_root);
  const auto database = roots[config].current / "projects.db";
  if (auto rows = rewrite_project_rows(database, map); !rows.ok()) return rows.error();
  rewrite_project_documents(roots[data].current / "projects", map);
  auto stale = count_stale_project_rows(database, map.legacy_root);
  if (!stale.ok()) return stale.error();
  // Confirms the rewrite with a separate query: a single row still under the legacy data folder
  // fails the pass.
  if (stale.value() > 0) {
    return std::to_string(stale.value()) + " ligne(s) SQLite pointent encore vers l'ancien dossier";
  }
  std::error_code error;
  // Both folders are checked because the index is accepted from either: the config rule and the
  // data rule send it to the same place. A link left under that name fails the check too.
  for (const auto* legacy : {&roots[config].legacy, &roots[data].legacy}) {
    if (fs::exists(fs::symlink_status(*legacy / "projects.db", error))) {
      return "projects.db n'a pas été déplacée";
    }
  }
  return Nothing{};
}

}  // namespace

Result<Nothing> move_takes_out_of_media(const fs::path& data, const fs::path& database) {
  const auto misplaced = data / "media" / "recordings";
  std::error_code error;
  // A link in place of the folder does not count. After a move without collisions the folder is
  // gone, so a second call ends here.
  if (!fs::is_directory(fs::symlink_status(misplaced, error))) return Nothing{};
  std::vector<Collision> collisions;
  if (const auto failed = merge_move(misplaced, data / "recordings", collisions)) {
    return "déplacement " + quoted(misplaced) + ": " + failed.message();
  }
  // The same rewriting as in the main pass, with a narrower mapping: only paths under
  // "media/recordings" are meant to change.
  const LegacyPathRewrite map{root_text(misplaced), root_text(data / "recordings")};
  if (auto rows = rewrite_project_rows(database, map); !rows.ok()) return rows.error();
  rewrite_project_documents(data / "projects", map);
  log::info(target, "[migration] prises déplacées de " + quoted(misplaced) + " vers " +
                        quoted(data / "recordings"));
  return Nothing{};
}

// Rules are tried from top to bottom, and a name that matches none keeps its name under the data
// folder, so unknown entries are still moved. `folder` matters: a folder "models" goes to
// "runtime/models", while a file of that name stays at the top level.
LegacyDestination classify_legacy_data_entry(std::string_view name, bool folder) {
  if (is_browser_leftover(name) ||
      is_any_of(name, {"zezera-session.lock", "migration-state.json"})) {
    return {};
  }
  if (folder) {
    if (is_any_of(name, {"bin", "models", "engines"}))
      return {Root::data, fs::path("runtime") / name};
    if (name == "runtime") return {Root::data, "runtime"};
    if (is_any_of(name, {"stems", "clips"})) return {Root::data, fs::path("media") / name};
    // Takes stay where the recorder, the exports, the archive and the duplication find them.
    if (name == "recordings") return {Root::data, "recordings"};
    if (name == "corrections") return {Root::data, "settings/corrections"};
    if (is_any_of(name, {"waveforms", "thumbnails"})) return {Root::cache, fs::path(name)};
    if (name == "proxy-cache") return {Root::cache, "proxy"};
  } else if (name.size() > 7 && name.ends_with(".zezera")) {
    return {Root::data, fs::path("projects") / name};
  }
  if (is_any_of(name, {"preferences.json", "preferences.json.tmp", "export-settings.json",
                       "export-settings.json.tmp", "export-presets.json", "export-presets.json.tmp",
                       "custom-dictionary.json", "ignored-grammar-rules.json"})) {
    return {Root::data, fs::path("settings") / name};
  }
  // The projects index lives in the config folder on Linux, with its journal files.
  if (is_any_of(name, {"projects.db", "projects.db-wal", "projects.db-shm"})) {
    return {Root::config, fs::path(name)};
  }
  return {Root::data, fs::path(name)};
}

LegacyDestination classify_legacy_local_entry(std::string_view name, bool folder) {
  if (is_browser_leftover(name)) return {};
  // Only folders go to the cache; a plain file called "thumbnails" goes to the local folder.
  if (folder && is_any_of(name, {"thumbnails", "waveforms"})) return {Root::cache, fs::path(name)};
  return {Root::local, fs::path(name)};
}

// "/a//b/" and "/a/./b" both reduce to "/", "a", "b" and are equal. The disk is not consulted:
// links and ".." are not resolved, and letter case counts.
bool same_path(const fs::path& a, const fs::path& b) {
  const auto components = [](const fs::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
      if (!part.empty() && part != ".") parts.push_back(part.string());
    }
    return parts;
  };
  return components(a) == components(b);
}

Result<Nothing> migration_pass(const MigrationRoots& roots, bool resume) {
  std::vector<Collision> collisions;
  const auto walk = [&](Pair pair, LegacyDestination (*classify)(std::string_view, bool)) {
    return walk_legacy_folder(roots, roots[pair].legacy, classify, collisions);
  };
  // Adapts the cache classifier, which ignores the folder flag, to the signature `walk` expects.
  // The two lambdas must stay without captures to convert to a function pointer.
  const auto cache_rule = [](std::string_view name, bool) {
    return classify_legacy_cache_entry(name);
  };
  const auto config_rule = [](std::string_view name, bool) {
    return LegacyDestination{Root::config, fs::path(name)};
  };
  if (auto walked = walk(cache, cache_rule); !walked.ok()) return walked;
  // When config and data shared one legacy folder, the config rule would send everything in it to
  // the config folder. The walk is skipped, and the data rules pick out "projects.db" and its
  // journal files themselves.
  if (!same_path(roots[config].legacy, roots[data].legacy)) {
    if (auto walked = walk(config, config_rule); !walked.ok()) return walked;
  }
  // Same precaution for the local folder, whose rule would claim almost everything before the data
  // rules saw it.
  if (!same_path(roots[local].legacy, roots[data].legacy)) {
    if (auto walked = walk(local, classify_legacy_local_entry); !walked.ok()) return walked;
  }
  if (auto walked = walk(data, classify_legacy_data_entry); !walked.ok()) return walked;
  if (!collisions.empty()) {
    if (auto settled = settle_collisions(roots, resume, collisions); !settled.ok()) return settled;
  }
  return rewrite_stored_paths(roots);
}

}  // namespace velmiran
