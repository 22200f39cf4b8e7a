#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "commands/result.hpp"

namespace velmiran {

// Writes `bytes` to a fresh temporary file beside `target` and renames it over `target`, so a
// reader sees the old content or the new one, never a torn file. On failure the temporary file
// is removed and the error is the system's text ("No space left on device").
Result<Nothing> replace_file_contents(const std::filesystem::path& target, std::string_view bytes);

// Writes bytes at the end of the file being made; false when the system refused them (errno
// tells why).
using ByteWriter = std::function<bool(std::string_view)>;

// `replace_file_contents` for content made in parts: `produce` writes through the writer it gets
// and answers an error to abandon the file, which then leaves `target` as it was.
Result<Nothing> replace_file_streaming(
    const std::filesystem::path& target,
    const std::function<Result<Nothing>(const ByteWriter&)>& produce);

// The whole content of a regular file, or the system's text of why it cannot be read.
Result<std::string> read_whole_file(const std::filesystem::path& file);

// Whether `path` names a regular file (links followed).
bool names_regular_file(const std::filesystem::path& path);

}  // namespace velmiran
