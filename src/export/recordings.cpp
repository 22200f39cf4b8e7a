/*
 * Deletes recorded takes from disk, either in bulk for projects no longer listed or for one
 * project. Both paths first look at the folder without following links, and treat a missing one as
 * success.
 */
#include "export/recordings.hpp"

#include <cstdio>
#include <filesystem>
#include <set>

#include "log/file.hpp"
#include "log/utf8.hpp"
#include "platform/app_paths.hpp"

namespace velmiran {

namespace fs = std::filesystem;

namespace {

// Whether the path's metadata can be read (the path itself, links not followed).
bool exists_as_entry(const fs::path& path) {
  // A dangling link counts as existing; an entry whose status cannot be read counts as absent.
  std::error_code error;
  const auto type = fs::symlink_status(path, error).type();
  return !error && type != fs::file_type::not_found;
}

}  // namespace

Result<std::uint32_t> cleanup_recordings_orphans(const shell::App& app,
                                                 const std::vector<std::string>& keep_project_ids) {
  const auto root = recordings_root(app);
  if (!exists_as_entry(root)) return 0u;
  if (keep_project_ids.empty()) {
    log::warn("velmiran::recordings",
              "[dubbing] cleanup_recordings_orphans: empty keep-list — refusing to delete any "
              "recordings");
    return 0u;
  }
  const std::set<std::string> keep(keep_project_ids.begin(), keep_project_ids.end());
  std::error_code error;
  fs::directory_iterator entries(root, error);
  if (error) return "readdir: " + error.message();
  std::uint32_t removed = 0;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return "readdir entry: " + error.message();
    // The entry's own type: a link to a folder is a link, never followed.
    const auto type = entries->symlink_status(error).type();
    if (error) return "readdir entry: " + error.message();
    if (type != fs::file_type::directory) continue;
    // Only the comparison uses the decoded text; the deletion uses the entry's own path, so an
    // altered name cannot redirect it.
    const auto name = log::decode_utf8_lossy(entries->path().filename().native());
    if (keep.contains(name)) continue;
    // A separate error code keeps one failed deletion from ending the walk; that folder is just
    // not counted.
    std::error_code removal;
    fs::remove_all(entries->path(), removal);
    if (!removal) ++removed;
  }
  // A failed increment turns the iterator into the end one, so the loop stops and the error is
  // caught here. Folders already removed stay removed.
  if (error) return "readdir entry: " + error.message();
  return removed;
}

Result<Nothing> delete_recordings_dir(const shell::App& app, const std::string& project_id) {
  auto folder = project_recordings_dir(app, project_id);
  // An id that yields no folder path is answered with that error before anything is deleted.
  if (!folder.ok()) return folder.error();
  if (!exists_as_entry(folder.value())) return Nothing{};
  std::error_code error;
  fs::remove_all(folder.value(), error);
  if (error) return "delete recordings dir: " + error.message();
  return Nothing{};
}

}  // namespace velmiran
