/*
 * Deletes, exports and sweeps stem files and the separation cache, using std::error_code for the
 * file system calls. The two single-file deletions follow one path: resolve the folder and the
 * file with canonical, ask lies_within, then remove. That order matters because lies_within
 * compares names as they stand and does not resolve links or "..". The two sweeps walk one folder
 * level and count the entries they try to remove, so one failed removal does not stop the rest.
 */
#include "separation/stem_files.hpp"

#include <unordered_set>

#include "platform/app_paths.hpp"
#include "separation/diagnostics.hpp"
#include "separation/stem_id.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;

// One day: an entry 23 hours old stays, one 25 hours old goes, and one of exactly 86,400 seconds
// stays.
constexpr auto cache_entry_lifetime = std::chrono::seconds(86'400);

std::string error_text(const std::error_code& error) {
  return error.message();
}

}  // namespace

// An existing folder is no error, so callers may ask for it each time.
Result<fs::path> separation_cache_dir(const shell::App& app) {
  const auto folder = app.paths().cache / "separation";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return CommandError("mkdir cache failed: " + error_text(error));
  return folder;
}

// "x.wav" passes, "x.mp3" fails on the ending and "a/x.wav" on the separator.
Result<Nothing> validate_stem_file_name(std::string_view name) {
  const bool valid = validate_stem_id(name).ok() && name.size() >= 4 && name.ends_with(".wav");
  if (!valid) return CommandError("invalid stem file name: " + std::string(name));
  return Nothing{};
}

// Whole components are compared because a text prefix would mislead: "/a/stems2/x" begins with
// "/a/stems", but "stems2" differs from "stems" and the answer is false. The folder itself counts
// as inside.
bool lies_within(const fs::path& folder, const fs::path& path) {
  auto inside = path.begin();
  for (const auto& part : folder) {
    if (part.empty()) continue;  // a trailing separator
    if (inside == path.end() || *inside != part) return false;
    ++inside;
  }
  return true;
}

Result<Nothing> delete_stem_file(const shell::App& app, const std::string& project_id,
                                 const std::string& stem_id) {
  auto folder = project_stems_dir(app, project_id);
  if (!folder.ok()) return folder.error();
  std::error_code error;
  const auto canonical_folder = fs::canonical(folder.value(), error);
  if (error) return CommandError("canonicalize stems dir: " + error_text(error));
  auto valid = validate_stem_id(stem_id);
  if (!valid.ok()) return valid.error();
  const auto file = canonical_folder / (stem_id + ".wav");
  if (!fs::exists(file, error)) return Nothing{};
  const auto canonical_file = fs::canonical(file, error);
  if (error) return CommandError("canonicalize path: " + error_text(error));
  if (!lies_within(canonical_folder, canonical_file)) {
    return CommandError("refused to delete outside project stems dir");
  }
  // remove also answers false when the file has just vanished; only a set error is a failure.
  if (!fs::remove(canonical_file, error) && error) {
    return CommandError("delete: " + error_text(error));
  }
  return Nothing{};
}

Result<Nothing> export_stem_file(const shell::App& app, const std::string& project_id,
                                 const std::string& stem_file_name, const std::string& dest_path) {
  auto valid = validate_stem_file_name(stem_file_name);
  if (!valid.ok()) return valid.error();
  auto folder = project_stems_dir(app, project_id);
  if (!folder.ok()) return folder.error();
  const auto source = folder.value() / stem_file_name;
  std::error_code error;
  if (!fs::is_regular_file(source, error)) {
    return CommandError("stem file not found: " + stem_file_name);
  }
  // A reader of the destination sees the old file or the whole copy, never a part of it.
  const fs::path destination(dest_path);
  // The suffix is appended to the name, "mix.wav" becoming "mix.wav.part", so the copy lies beside
  // the destination and the rename stays in one folder.
  auto partial = destination;
  partial += ".part";
  fs::copy_file(source, partial, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(partial, destination, error);
  if (error) {
    // A separate code, so that the cleanup does not overwrite the error reported below.
    std::error_code ignored;
    fs::remove(partial, ignored);
    return CommandError("copy: " + error_text(error));
  }
  return Nothing{};
}

Result<std::uint32_t> cleanup_stem_orphans(const shell::App& app,
                                           const std::vector<std::string>& keep_project_ids) {
  const auto root = app.paths().data / "media" / "stems";
  std::error_code error;
  if (!fs::exists(fs::symlink_status(root, error))) return 0U;
  // With nothing to keep, every project folder would count as an orphan, so an empty list ends the
  // sweep here.
  if (keep_project_ids.empty()) {
    write_stderr_line(
        "[separation] cleanup_stem_orphans: empty keep-list — refusing to delete any stems");
    return 0U;
  }
  const std::unordered_set<std::string> keep(keep_project_ids.begin(), keep_project_ids.end());
  fs::directory_iterator entries(root, error);
  if (error) return CommandError("readdir: " + error_text(error));
  std::uint32_t removed = 0;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return CommandError("readdir entry: " + error_text(error));
    const auto& entry = *entries;
    // is_directory follows links, so the link test is needed to pass over a link to a folder.
    // Loose files are skipped too.
    if (entry.is_symlink(error) || !entry.is_directory(error)) continue;
    const auto name = entry.path().filename().string();
    if (keep.contains(name)) continue;
    write_stderr_line("[separation] cleanup_stem_orphans: removing orphan stems dir " + name);
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
    ++removed;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without
  // reaching its own check and the error is caught here.
  if (error) return CommandError("readdir entry: " + error_text(error));
  return removed;
}

Result<std::uint32_t> cleanup_separation_cache_orphans(const shell::App& app) {
  auto folder = separation_cache_dir(app);
  if (!folder.ok()) return folder.error();
  // Taken once, before the walk: a file written during the sweep has a later time and is kept by
  // the `modified > now` test.
  const auto now = fs::file_time_type::clock::now();
  std::error_code error;
  fs::directory_iterator entries(folder.value(), error);
  if (error) return CommandError("readdir: " + error_text(error));
  std::uint32_t removed = 0;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return CommandError("readdir entry: " + error_text(error));
    const auto modified = entries->last_write_time(error);
    if (error) return CommandError("readdir entry: " + error_text(error));
    if (modified > now || now - modified <= cache_entry_lifetime) continue;
    std::error_code ignored;
    // A folder is not removed this way; it stays, counted.
    if (!entries->is_directory(ignored)) fs::remove(entries->path(), ignored);
    ++removed;
  }
  if (error) return CommandError("readdir entry: " + error_text(error));
  return removed;
}

Result<Nothing> delete_temp_separation_audio(const shell::App& app, const std::string& path) {
  std::error_code error;
  // Tested first because canonical fails on a missing path, which here counts as already deleted.
  if (!fs::exists(fs::status(path, error))) return Nothing{};
  auto folder = separation_cache_dir(app);
  if (!folder.ok()) return folder.error();
  const auto canonical_folder = fs::canonical(folder.value(), error);
  if (error) return CommandError("canonicalize cache: " + error_text(error));
  const auto canonical_path = fs::canonical(path, error);
  if (error) return CommandError("canonicalize path: " + error_text(error));
  if (!lies_within(canonical_folder, canonical_path)) {
    return CommandError("refused to delete outside cache: " + path);
  }
  // remove would delete an empty folder, and lies_within accepts the cache folder itself, so
  // folders are refused first.
  if (fs::is_directory(canonical_path, error)) {
    return CommandError("delete: " + std::make_error_code(std::errc::is_a_directory).message());
  }
  if (!fs::remove(canonical_path, error) && error) {
    return CommandError("delete: " + error_text(error));
  }
  return Nothing{};
}

}  // namespace velmiran
