#pragma once

#include <filesystem>

#include "audio_engine/plan.hpp"

namespace velmiran {

// The plan of a file player: one ffprobe run of `path` (canonical, existing), giving its first
// audio stream (none for a video-only file), start time, duration and frame rate (25 when the
// file has no usable video rate). Errors are decodeFailed with the user's text.
audio::Result<audio::PlaybackSpec> probe_local_media(const std::filesystem::path& path,
                                                     const std::filesystem::path& ffprobe);

}  // namespace velmiran
