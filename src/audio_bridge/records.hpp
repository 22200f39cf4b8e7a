#pragma once

#include <vector>

#include "audio_engine/output_records.hpp"
#include "audio_engine/session.hpp"
#include "shell/json.hpp"

// JSON of the output records the audio commands answer with: camelCase keys in a fixed order,
// absent values and non-finite floats as null, no key ever omitted. In the records' namespace,
// so the command answers find them.

namespace velmiran::audio {

shell::Json encode(const OutputSelection& selection);
shell::Json encode(const OutputDevice& device);
shell::Json encode(const std::vector<OutputDevice>& devices);
shell::Json encode(const OutputCapabilities& capabilities);
shell::Json encode(const AudioEngineSnapshot& snapshot);
shell::Json encode(const PlaybackSnapshot& snapshot);

}  // namespace velmiran::audio
