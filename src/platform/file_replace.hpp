#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "commands/result.hpp"

namespace velmiran {

// Writes `bytes` to a fresh temporary file beside `target` and renames it over `target`, so a
// reader sees the old content or the new one, never a torn file. On failure the temporary file
// is removed and the error is the system's text ("No space left on device").
Result<Nothing> replace_file_contents(const std::filesystem::path& target, std::string_view bytes);

// The whole content of a regular file, or the system's text of why it cannot be read.
Result<std::string> read_whole_file(const std::filesystem::path& file);

// Whether `path` names a regular file (links followed).
bool names_regular_file(const std::filesystem::path& path);

}  // namespace velmiran
