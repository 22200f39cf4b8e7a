#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/event_sink.hpp"
#include "commands/result.hpp"
#include "ffmpeg/setup.hpp"
#include "shell/app.hpp"

// The centre cut: a multichannel track folded down to stereo without its front-centre (dialogue)
// and LFE channels, kept as a stem of the project.
namespace velmiran {

// FFmpeg's audio filter; `assume_layout` ("5.1" or "7.1") names the layout of a track that
// carries none. Error: "assume_layout non supporté: \"<layout>\"".
Result<std::string> center_cut_filter(const std::optional<std::string>& assume_layout);

// The last three lines of an error text joined with " | ".
std::string last_lines_joined(std::string_view text);

struct CenterCutResult {
  std::string file_path;
  double duration = 0;  // seconds; 0 when ffprobe cannot tell
};
shell::Json encode(const CenterCutResult& result);

// Writes "<stemId>.wav" of the project through "<stemId>.wav.tmp", emitting
// "center-cut://progress" when `total_duration_seconds` is above 0.
Result<CenterCutResult> extract_center_cut_track(const shell::App& app, const EventSink& events,
                                                 FfmpegState& ffmpeg, const std::string& project_id,
                                                 const std::string& video_path,
                                                 std::uint32_t audio_index,
                                                 const std::string& stem_id,
                                                 const std::optional<std::string>& assume_layout,
                                                 std::optional<double> total_duration_seconds);

}  // namespace velmiran
