#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/event_sink.hpp"
#include "commands/result.hpp"
#include "ffmpeg/setup.hpp"
#include "shell/app.hpp"

// The audio of a video turned into a plain stereo WAV file of the separation cache, for a cloud
// upload or a local separation.
namespace velmiran {

struct ExtractedSeparationAudio {
  std::string path;
  double duration_seconds = 0;
  std::uint64_t bytes = 0;
};
shell::Json encode(const ExtractedSeparationAudio& audio);

// FFmpeg's arguments after the executable: stream `audio_index` of `video` as 16-bit stereo PCM
// at `sample_rate` into `output`, with "-progress pipe:1 -nostats" when `progress`.
std::vector<std::string> extraction_arguments(const std::string& video, std::uint32_t audio_index,
                                              std::uint32_t sample_rate, bool progress,
                                              const std::filesystem::path& output);

// Writes "<uuid v7>.wav" into the separation cache: FFmpeg writes a temporary name beside it,
// renamed once complete, so a failed or interrupted run leaves nothing. Progress goes out on
// `progress_event` when it is given with a positive `total_duration_seconds`.
Result<ExtractedSeparationAudio> extract_audio_for_separation(
    const shell::App& app, const EventSink& events, FfmpegState& ffmpeg, const std::string& video,
    std::uint32_t audio_index, std::optional<std::uint32_t> sample_rate,
    std::optional<std::string> progress_event, std::optional<double> total_duration_seconds);

}  // namespace velmiran
