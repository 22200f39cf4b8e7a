#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "commands/result.hpp"
#include "shell/app.hpp"

namespace velmiran {

// A project id usable as one path component: not empty, not "." or "..", without "/", "\",
// ":", two dots in a row or control characters. Error: "invalid project_id: <id>".
Result<Nothing> validate_id(std::string_view id);

// A file name usable as one path component: not empty, not ".", without "/", "\", ":" or two
// dots in a row.
bool is_safe_file_name(std::string_view name);

// True when the text contains ".." anywhere (callers refuse the whole request).
bool has_parent_traversal(std::string_view path);

// "recordings" in the app data folder, and a project's folder of takes inside it (neither is
// created here).
std::filesystem::path recordings_root(const shell::App& app);
Result<std::filesystem::path> project_recordings_dir(const shell::App& app,
                                                     std::string_view project_id);

// A project's stems and clips folders, "media/stems/<id>" and "media/clips/<id>" in the app data
// folder, created. Errors: "invalid project_id: <id>", "mkdir stems failed: {}",
// "mkdir clips failed: {}".
Result<std::filesystem::path> project_stems_dir(const shell::App& app, std::string_view project_id);
// The same below the app data folder `data`.
Result<std::filesystem::path> project_stems_dir(const std::filesystem::path& data,
                                                std::string_view project_id);
Result<std::filesystem::path> project_clips_dir(const shell::App& app, std::string_view project_id);

// The analytics queue file of the page, whole; "" when there is none.
Result<std::string> dump_analytics_queue(const shell::App& app);

}  // namespace velmiran
