#pragma once

#include <string>
#include <vector>

#include "commands/result.hpp"
#include "export/dub_export.hpp"
#include "export/dub_run.hpp"
#include "ffmpeg/setup.hpp"

// The dubbed audio: the voice stream, over a base track or alone, as WAV with Broadcast Wave
// metadata or as MP3.
namespace velmiran {

// The Broadcast Wave description as FFmpeg can store it: at most 256 bytes, cut before a
// character that would not fit whole.
std::string bwf_description(const std::string& description);

// The FFmpeg arguments; `config.out_path` already names the temporary output.
// Error: "mix complet demandé sans base (stem ou source)".
Result<std::vector<std::string>> dub_audio_args(const DubAudioExportConfig& config);

// The command `export_dub_audio`, on a blocking thread.
Result<Nothing> export_dub_audio(FfmpegState& ffmpeg_state, DubAudioExportConfig config,
                                 const EventSink& emit);

}  // namespace velmiran
