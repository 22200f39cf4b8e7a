#pragma once

#include <filesystem>
#include <string>

#include "commands/result.hpp"

namespace velmiran {

// How a local media file is named to FFmpeg and ffprobe: with the "file:" protocol, so that a
// name can never be read as an option ("-report"), another protocol ("http:", "concat:",
// "subfile,") or a device.
std::string ffmpeg_file_input(const std::filesystem::path& path);

// Refuses, in the user's French, a local media path that is not absolute or names something
// other than a regular file (links followed): a folder, a FIFO or a device would hold or feed
// FFmpeg forever. A missing file passes: the tool's own failure names it. Remote media reach
// FFmpeg only through the loopback relay, never as a path.
Result<Nothing> check_local_media(const std::filesystem::path& path);

// FFmpeg's input name of a user's local media file, once `check_local_media` let it through.
Result<std::string> local_media_input(const std::filesystem::path& path);

}  // namespace velmiran
