#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.hpp"
#include "shell/app.hpp"

// A project's stem files ("media/stems/<projectId>/<stemId>.wav" in the app data folder) and the
// separation cache ("separation" in the app cache folder), where audio extracted for a cloud
// separation waits for its upload.
namespace velmiran {

// The separation cache folder, created. Error: "mkdir cache failed: {}".
Result<std::filesystem::path> separation_cache_dir(const shell::App& app);

// A stem file name: a valid stem id ending in ".wav". Error: "invalid stem file name: {}".
Result<Nothing> validate_stem_file_name(std::string_view name);

// Whether `path` lies inside `folder`, both canonical, compared component by component.
bool lies_within(const std::filesystem::path& folder, const std::filesystem::path& path);

// Deletes "<stemId>.wav" of the project; a missing stem is no error. A name that resolves outside
// the stems folder (a link) is refused and nothing is deleted.
Result<Nothing> delete_stem_file(const shell::App& app, const std::string& project_id,
                                 const std::string& stem_id);

// Copies a stem file to `dest_path` (the user's choice) under a temporary name, then renames it.
Result<Nothing> export_stem_file(const shell::App& app, const std::string& project_id,
                                 const std::string& stem_file_name, const std::string& dest_path);

// Removes the stems folders of projects not in `keep_project_ids`; an empty list deletes nothing.
// Answers the number of folders whose removal was tried.
Result<std::uint32_t> cleanup_stem_orphans(const shell::App& app,
                                           const std::vector<std::string>& keep_project_ids);

// Deletes entries of the separation cache last modified more than a day ago; answers how many
// were tried.
Result<std::uint32_t> cleanup_separation_cache_orphans(const shell::App& app);

// Deletes one extracted file of the separation cache; a missing file is no error, a path outside
// the cache is refused.
Result<Nothing> delete_temp_separation_audio(const shell::App& app, const std::string& path);

}  // namespace velmiran
