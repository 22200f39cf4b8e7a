#pragma once

#include <cstdint>
#include <string>

#include "commands/result.hpp"
#include "ffmpeg/setup.hpp"
#include "shell/app.hpp"

// Audio files added to a project as stems, and the reading of ffprobe's report that the import
// and the centre cut share.
namespace velmiran {

struct AudioStreamInfo {
  std::uint32_t channels = 2;
  std::uint32_t sample_rate = 48'000;
  double duration = 0;  // seconds
};

// The first audio stream of an ffprobe JSON report ("-show_format -show_streams"). Errors:
// "ffprobe: aucun flux" (no "streams" array), "fichier sans piste audio".
Result<AudioStreamInfo> probe_audio_stream(const shell::Json& report);

struct ImportedAudioTrack {
  std::string file_path;
  AudioStreamInfo source;
};
shell::Json encode(const ImportedAudioTrack& track);

// Converts `src_path` into "<stemId>.wav" (16-bit stereo PCM at 48 kHz) of the project's stems
// folder, through a temporary name: a failed conversion leaves no stem file.
Result<ImportedAudioTrack> import_audio_track(const shell::App& app, FfmpegState& ffmpeg,
                                              const std::string& project_id,
                                              const std::string& src_path,
                                              const std::string& stem_id);

// ffprobe's report of `file` ("-show_format -show_streams"), parsed. Errors: "ffprobe spawn: {}",
// "ffprobe failed: {}" (its trimmed standard error), "ffprobe JSON parse: {}".
Result<shell::Json> ffprobe_report(FfmpegState& ffmpeg, const std::string& file);

}  // namespace velmiran
