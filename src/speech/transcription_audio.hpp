#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cloud/media.hpp"
#include "commands/result.hpp"
#include "ffmpeg/setup.hpp"
#include "shell/json.hpp"

// Audio extracted for cloud transcription: one stream of a media file, or a range of it,
// re-encoded as 16 kHz mono AAC in an ".m4a" of the transcription cache folder.
namespace velmiran {

struct ExtractedAudio {
  std::string path;
  double duration_seconds = 0;
  std::uint64_t bytes = 0;
};
shell::Json encode(const ExtractedAudio& audio);

struct TranscriptionAudioRequest {
  std::string input_path;
  std::uint32_t audio_index = 0;
  std::optional<double> in_seconds;
  std::optional<double> out_seconds;
  // With a token, `input_path` is a playlist of the cloud service, read through the relay.
  std::optional<std::string> bearer_token;
};

// A time as FFmpeg reads it: the shortest plain decimal that reads back as `seconds` ("30",
// "12.25", "0.0000001").
std::string seconds_argument(double seconds);

// FFmpeg's arguments (without the program) that write `output`; `online` for an input read over
// HTTP.
std::vector<std::string> transcription_ffmpeg_arguments(const TranscriptionAudioRequest& request,
                                                        const std::filesystem::path& output,
                                                        bool online = false);

// Extracts into a new "<uuid v7>.m4a" of the cache folder under `cache_root`, then measures it
// with ffprobe. An online input (a request with a token) is read through `relay`; a local one
// must pass `check_local_media`. Errors: those of `check_local_media`, `transcription_cache_dir`,
// `ffmpeg_path` and `ffprobe_path`, "ffmpeg spawn: {}", "ffmpeg exit {}: {}", "ffprobe spawn: {}",
// "ffprobe failed on extracted audio", "ffprobe parse: {}", "stat: {}", and for an online input
// without a relay or with an address that names no playlist, "Adresse du média en ligne invalide".
// What a failed run wrote stays for the sweep.
Result<ExtractedAudio> extract_audio_for_transcription(const std::filesystem::path& cache_root,
                                                       FfmpegState& ffmpeg,
                                                       const TranscriptionAudioRequest& request,
                                                       const CloudMediaRelay* relay = nullptr);

}  // namespace velmiran
