#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/result.hpp"
#include "commands/table.hpp"
#include "ffmpeg/setup.hpp"
#include "platform/shared_flag.hpp"

namespace velmiran {

// The argument `args` of `run_audio_export`: one audio stream of a file between two points.
struct AudioExportArgs {
  std::string input_path;
  double in_point;     // seconds
  double out_point;    // seconds
  std::string format;  // "mp3": MP3; anything else: 16-bit PCM
  double gain;         // linear
  std::string dest_path;
  std::optional<std::uint32_t> embedded_audio_index;  // none: the first audio stream
};

// Managed state: the cancel flags of the running audio exports, one per run, so that a new run
// never lowers the cancel of another; `cancel_audio_export` raises them all.
struct AudioExportState {
  std::mutex lock;
  std::vector<SharedFlag> running;  // guarded by `lock`
};

// The FFmpeg arguments, writing to `temp_output`.
std::vector<std::string> audio_export_args(const AudioExportArgs& args,
                                           const std::string& temp_output);

// The command `run_audio_export`, on a blocking thread: "audio-export-progress" events while
// FFmpeg runs, true once the file is at its destination, false when cancelled. An end that does
// not follow the start is refused: "La fin de l'extrait doit suivre son début."
Result<bool> run_audio_export(AudioExportState& state, FfmpegState& ffmpeg_state,
                              const AudioExportArgs& args, const EventSink& emit);

// The command `cancel_audio_export`.
void cancel_audio_export(AudioExportState& state);

}  // namespace velmiran
