#pragma once

#include <filesystem>

#include "audio_engine/plan.hpp"
#include "audio_engine/probing.hpp"

namespace velmiran {

// The plan of a file player: one ffprobe run of `path` (canonical, existing), giving its first
// audio stream (none for a video-only file), start time, duration and frame rate (25 when the
// file has no usable video rate). Errors are decodeFailed with the user's text.
audio::Result<audio::PlaybackSpec> probe_local_media(const std::filesystem::path& path,
                                                     const std::filesystem::path& ffprobe);

// The probe of a local project track. A WAV of plain samples answers from its header what
// ffprobe reports of it (one audio stream at the format's rate, from 0 s), without starting
// ffprobe; any other file, or a header that does not read as such a WAV, runs ffprobe.
audio::ProbeResult probe_project_file(const std::filesystem::path& ffprobe,
                                      const std::filesystem::path& path);

}  // namespace velmiran
