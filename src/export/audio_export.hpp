#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// Managed state: the cancel flag of the running audio export, lowered at start-up.
struct AudioExportState {
  SharedFlag cancel = lowered_flag();
};

}  // namespace velmiran
