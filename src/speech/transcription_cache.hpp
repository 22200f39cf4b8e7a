#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "commands/result.hpp"
#include "shell/app.hpp"

// The folder of audio extracted for cloud transcription, "transcription" in the app cache folder,
// and its housekeeping: one file deleted on request, files older than a day swept.
namespace velmiran {

// `cache_root`/transcription, created with its parents. Error: "mkdir cache failed: {}".
Result<std::filesystem::path> transcription_cache_dir(const std::filesystem::path& cache_root);

// Deletes `path` when its canonical form lies inside the cache folder; a path that does not
// exist succeeds without looking at the folder. Errors: those of `transcription_cache_dir`,
// "canonicalize cache: {}", "canonicalize path: {}", "delete: {}",
// "refused to delete outside cache: {}" (the path as given).
Result<Nothing> delete_temp_audio(const std::filesystem::path& cache_root, const std::string& path);

// Deletes every entry of the cache folder modified more than 24 hours before `now` (entries
// dated in the future stay; a folder or an undeletable file stays, uncounted). Answers the count.
// Errors: those of `transcription_cache_dir`, "readdir: {}", "readdir entry: {}".
Result<std::uint32_t> sweep_transcription_cache(const std::filesystem::path& cache_root,
                                                std::filesystem::file_time_type now);

// The sweep, as the command runs it, at the current time.
Result<std::uint32_t> cleanup_transcription_cache_orphans(const std::filesystem::path& cache_root);

// Clears what earlier transcriptions left in their cache; runs as a task, not awaited. Reports
// on standard error only.
void transcription_cache_startup_sweep(shell::App& app);

}  // namespace velmiran
