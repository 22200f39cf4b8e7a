#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/result.hpp"
#include "ffmpeg/setup.hpp"

// Extraction of one text subtitle track of a source as ASS or SubRip text.
namespace velmiran {

// Past this the extracting FFmpeg is killed.
inline constexpr std::chrono::milliseconds subtitle_time_limit{120'000};

// How a track is written out: ASS and SSA copied as ".ass", any other codec converted to ".srt".
struct SubtitleOutput {
  std::string_view extension;       // "ass" or "srt"
  std::string_view codec_argument;  // the value of "-c:s": "copy" or "srt"
};
SubtitleOutput subtitle_output_for(std::string_view codec);

// Runs `ffmpeg` to write subtitle track `subtitle_index` of `source_path` into a folder of its
// own (mode 0700, under the system's temporary folder) and answers the file's text; the folder
// is removed whatever happens. Blocks while FFmpeg runs.
Result<std::string> extract_subtitle_track(
    const std::filesystem::path& ffmpeg, const std::string& source_path,
    std::uint32_t subtitle_index, std::string_view codec,
    std::chrono::milliseconds time_limit = subtitle_time_limit);

// The command `proxy_extract_subtitle_track`: checks the source, then extracts with the resolved
// FFmpeg.
Result<std::string> proxy_extract_subtitle_track(FfmpegState& ffmpeg,
                                                 const std::string& source_path,
                                                 std::uint32_t subtitle_index,
                                                 const std::string& codec);

}  // namespace velmiran
