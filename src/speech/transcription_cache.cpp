/*
 * Keeps the folder of extracted audio files: creates it, deletes a single file on request and
 * sweeps out old ones. Deletion takes a path from the caller, so it resolves both that path and
 * the folder before comparing them. The sweep lists the folder itself and goes by age alone; at
 * program start it runs as a background task whose outcome is only logged.
 */
#include "speech/transcription_cache.hpp"

#include <algorithm>

#include "log/file.hpp"

namespace velmiran {
namespace {

constexpr std::string_view log_target = "velmiran::transcription";
// One day. The sweep keeps a file of exactly this age: one written 23 hours ago stays, one written
// 25 hours ago goes.
constexpr auto age_limit = std::chrono::seconds(86'400);

// Compares whole path components: "/c/transcription" contains "/c/transcription/a.m4a" but not
// "/c/transcription-old/a.m4a", which a plain text prefix would accept. Both paths must be
// canonical, or a ".." could lead back out.
bool lies_within(const std::filesystem::path& folder, const std::filesystem::path& path) {
  const auto [folder_end, path_at] =
      std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end();
}

}  // namespace

Result<std::filesystem::path> transcription_cache_dir(const std::filesystem::path& cache_root) {
  const auto folder = cache_root / "transcription";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return "mkdir cache failed: " + error.message();
  return folder;
}

Result<Nothing> delete_temp_audio(const std::filesystem::path& cache_root,
                                  const std::string& path) {
  std::error_code error;
  const auto found = std::filesystem::status(path, error);
  // A file that is already gone counts as deleted, so a repeated request succeeds.
  if (error || !std::filesystem::exists(found)) return Nothing{};
  auto folder = transcription_cache_dir(cache_root);
  if (!folder.ok()) return folder.error();
  const auto canonical_folder = std::filesystem::canonical(folder.value(), error);
  if (error) return "canonicalize cache: " + error.message();
  const auto canonical_path = std::filesystem::canonical(path, error);
  if (error) return "canonicalize path: " + error.message();
  if (!lies_within(canonical_folder, canonical_path)) {
    return "refused to delete outside cache: " + path;
  }
  // The cache folder lies within itself by the test above, and remove would delete an empty
  // folder, so directories are refused here.
  if (std::filesystem::is_directory(canonical_path, error)) {
    return "delete: " + std::make_error_code(std::errc::is_a_directory).message();
  }
  // Removes the resolved path, the one that was compared, rather than the text received.
  std::filesystem::remove(canonical_path, error);
  if (error) return "delete: " + error.message();
  return Nothing{};
}

Result<std::uint32_t> sweep_transcription_cache(const std::filesystem::path& cache_root,
                                                std::filesystem::file_time_type now) {
  auto folder = transcription_cache_dir(cache_root);
  if (!folder.ok()) return folder.error();
  std::error_code error;
  std::filesystem::directory_iterator entries(folder.value(), error);
  if (error) return "readdir: " + error.message();
  std::uint32_t deleted = 0;
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return "readdir entry: " + error.message();
    std::error_code ignored;
    const auto modified = entries->last_write_time(ignored);
    // A file dated in the future, as after a clock change, is kept, and so is one whose time
    // cannot be read.
    if (ignored || modified > now || now - modified <= age_limit) continue;
    if (entries->is_directory(ignored)) continue;
    // Counts what was really removed; a file that resists is left for a later sweep.
    if (std::filesystem::remove(entries->path(), ignored) && !ignored) ++deleted;
  }
  // An error while advancing can also end the loop, where the test inside it is not reached.
  if (error) return "readdir entry: " + error.message();
  return deleted;
}

Result<std::uint32_t> cleanup_transcription_cache_orphans(const std::filesystem::path& cache_root) {
  return sweep_transcription_cache(cache_root, std::filesystem::file_time_type::clock::now());
}

void transcription_cache_startup_sweep(shell::App& app) {
  // The task may outlive this call, so it owns a copy of the path instead of referring to `app`.
  app.runtime().spawn([cache_root = app.paths().cache] {
    const auto swept = cleanup_transcription_cache_orphans(cache_root);
    if (!swept.ok()) {
      log::warn(log_target,
                "Transcription cache cleanup failed: " + swept.error().value.get<std::string>());
    } else if (swept.value() > 0) {
      log::info(log_target,
                "Cleaned " + std::to_string(swept.value()) + " orphan transcription audio files");
    }
  });
}

}  // namespace velmiran
