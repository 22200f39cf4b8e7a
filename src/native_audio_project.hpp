#pragma once

#include <string>
#include <vector>

#include "ffmpeg_setup.hpp"
#include "native_audio.hpp"
#include "native_audio_player.hpp"

// The project player: opened on an empty plan, fed with the project's registered media and its
// mix plans. Bodies run on the blocking pool; the player slot is always locked before the
// project state, and nothing is locked while a session answers.

namespace velmiran {

Result<PlaybackOpenResult> project_open(NativeAudioState& state, FfmpegState& ffmpeg,
                                        const std::string& owner, const std::string& project_id,
                                        double duration, double fps,
                                        const OutputSelection& selection);
Result<Nothing> project_mix(NativeAudioState& state, const std::string& id,
                            const ProjectPlan& plan);
Result<Nothing> project_envelope(NativeAudioState& state, const std::string& id,
                                 const ProjectEnvelope& update);
// Answers an object from each given path to its media key.
Result<shell::Json> project_register(NativeAudioState& state, FfmpegState& ffmpeg,
                                     const std::string& id, const std::vector<std::string>& paths);

// The session plan of an accepted mix plan (project state locked by the caller).
audio::Result<audio::PlaybackSpec> build_project_mix_plan(const ProjectPlan& plan,
                                                          ProjectAudioState& project);

}  // namespace velmiran
