/*
 * Gives a duplicated project its own copies of the media and cache files kept under its id.
 * duplicate_project_assets checks both ids, then copies stems, clips and recordings, where the
 * first failure ends the work and becomes the answer. The caches come last, and a failure there is
 * only logged. Folder trees, media and thumbnail frames alike, go through copy_dir_recursive. A
 * media folder that is skipped leaves its field of the result unset.
 */
#include "projects/asset_duplication.hpp"

#include "commands/encode.hpp"
#include "log/file.hpp"
#include "media_cache/thumbnails.hpp"
#include "media_cache/waveforms.hpp"
#include "platform/app_paths.hpp"

namespace velmiran {
namespace {

constexpr std::string_view log_target = "velmiran::projects";

namespace fs = std::filesystem;

using Resolver = Result<fs::path> (*)(const shell::App&, std::string_view);

// A missing or unlistable folder answers false, the same as an empty one: the iterator is looked
// at only when opening it gave no error.
bool holds_something(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  return !error && it != fs::directory_iterator();
}

// Copies stems or clips when the old folder lists anything; the new folder, or nothing.
Result<std::optional<std::string>> copy_media_folder(const shell::App& app, Resolver resolve,
                                                     const std::string& old_id,
                                                     const std::string& new_id,
                                                     const std::string& failure) {
  auto old_folder = resolve(app, old_id);
  if (!old_folder.ok()) return old_folder.error();
  // Tested before the new id is resolved, so a project without stems or clips ends here with
  // success and no path.
  if (!holds_something(old_folder.value())) return std::optional<std::string>();
  auto new_folder = resolve(app, new_id);
  if (!new_folder.ok()) return new_folder.error();
  if (const auto error = copy_dir_recursive(old_folder.value(), new_folder.value())) {
    return failure + error.message();
  }
  return std::optional(new_folder.value().string());
}

// Unlike stems and clips, an existing but empty recordings folder counts: the new folder is
// created and its path returned.
Result<std::optional<std::string>> copy_recordings(const shell::App& app, const std::string& old_id,
                                                   const std::string& new_id) {
  auto old_folder = project_recordings_dir(app, old_id);
  if (!old_folder.ok()) return old_folder.error();
  std::error_code error;
  if (!fs::exists(old_folder.value(), error)) return std::optional<std::string>();
  auto new_folder = project_recordings_dir(app, new_id);
  if (!new_folder.ok()) return new_folder.error();
  // copy_dir_recursive would create the folder too; doing it here gives a failed creation its own
  // message prefix.
  fs::create_directories(new_folder.value(), error);
  if (error) return "create recordings dir: " + error.message();
  if (const auto failed = copy_dir_recursive(old_folder.value(), new_folder.value())) {
    return "copy recordings: " + failed.message();
  }
  return std::optional(new_folder.value().string());
}

std::error_code copy_file_if_exists(const fs::path& source, const fs::path& target) {
  std::error_code error;
  // A source that is not there is a success, and the lookup error is dropped with it, since a
  // project need not have this cache file.
  if (!fs::is_regular_file(source, error)) return {};
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), error);
  if (error) return error;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
  return error;
}

// One best-effort cache copy: a failure is logged and the duplication goes on.
void copy_cache_file(Result<fs::path> source, Result<fs::path> target, const char* failure) {
  // A path that cannot be resolved skips the copy without a log line; only a copy that was tried
  // and failed is logged.
  if (!source.ok() || !target.ok()) return;
  if (const auto error = copy_file_if_exists(source.value(), target.value())) {
    log::warn(log_target, "[duplicate] " + std::string(failure) + ": " + error.message());
  }
}

void copy_caches(const shell::App& app, const std::string& old_id, const std::string& new_id) {
  copy_cache_file(waveform_cache_path(app, old_id, "mix"), waveform_cache_path(app, new_id, "mix"),
                  "waveform copy failed");
  copy_cache_file(waveform_cache_path(app, old_id, "voice"),
                  waveform_cache_path(app, new_id, "voice"), "waveform voice copy failed");
  copy_cache_file(thumbnail_path(app, old_id), thumbnail_path(app, new_id),
                  "thumbnail copy failed");
  copy_cache_file(thumbnail_lock_path(app, old_id), thumbnail_lock_path(app, new_id),
                  "thumbnail lock copy failed");
  auto thumbnails = thumbnails_dir(app);
  if (!thumbnails.ok()) return;
  const auto frames = thumbnails.value() / "frames";
  // The ids become folder names here, which relies on the is_safe_file_name check made by
  // duplicate_project_assets. A project without frames copies nothing and logs nothing.
  if (const auto error = copy_dir_recursive(frames / old_id, frames / new_id)) {
    log::warn(log_target, "[duplicate] thumbnail frames copy failed: " + error.message());
  }
}

}  // namespace

shell::Json encode(const DuplicateAssetsResult& result) {
  return {{"stemsDir", encode(result.stems_dir)},
          {"clipsDir", encode(result.clips_dir)},
          {"recordingsDir", encode(result.recordings_dir)}};
}

// Works depth first and stops at the first error, leaving in place what was already copied. An
// existing target is merged into: its folders are reused and files of the same name overwritten.
std::error_code copy_dir_recursive(const fs::path& source, const fs::path& target) {
  std::error_code error;
  if (!fs::is_directory(source, error)) return {};
  fs::create_directories(target, error);
  if (error) return error;
  fs::directory_iterator it(source, error);
  if (error) return error;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return error;
    const auto item_target = target / it->path().filename();
    // Read without following links, so a link to a folder is not descended into and a link back to
    // a parent cannot make the recursion endless.
    const auto status = it->symlink_status(error);
    if (error) return error;
    if (fs::is_directory(status)) {
      error = copy_dir_recursive(it->path(), item_target);
    } else {
      fs::copy_file(it->path(), item_target, fs::copy_options::overwrite_existing, error);
    }
    if (error) return error;
  }
  // A failed increment makes the iterator equal to the end, so the loop stops and that error
  // reaches the caller through this return.
  return error;
}

Result<DuplicateAssetsResult> duplicate_project_assets(const shell::App& app,
                                                       const std::string& old_id,
                                                       const std::string& new_id) {
  // Both ids end up as parts of paths, so they are checked before the first resolver sees them.
  for (const auto& id : {old_id, new_id}) {
    if (!is_safe_file_name(id)) return "invalid project_id: " + id;
  }
  if (old_id == new_id) return "Un projet ne peut pas être dupliqué sur lui-même : " + new_id;
  DuplicateAssetsResult result;
  auto stems = copy_media_folder(app, project_stems_dir, old_id, new_id, "copy stems: ");
  if (!stems.ok()) return stems.error();
  result.stems_dir = stems.value();
  auto clips = copy_media_folder(app, project_clips_dir, old_id, new_id, "copy clips: ");
  if (!clips.ok()) return clips.error();
  result.clips_dir = clips.value();
  auto recordings = copy_recordings(app, old_id, new_id);
  if (!recordings.ok()) return recordings.error();
  result.recordings_dir = recordings.value();
  copy_caches(app, old_id, new_id);
  return result;
}

}  // namespace velmiran
