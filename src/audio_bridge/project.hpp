#pragma once

#include <string>
#include <vector>

#include "audio_bridge/player.hpp"
#include "audio_bridge/relay/relay.hpp"
#include "audio_bridge/state.hpp"
#include "ffmpeg/setup.hpp"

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
// Answers an object from each given cloud track file name to its media key; the first call opens
// the player's relay session for `bundle`, and later calls must name the same bundle.
Result<shell::Json> project_register_cloud(NativeAudioState& state, MediaRelay& relay,
                                           std::uint16_t port, FfmpegState& ffmpeg,
                                           const std::string& id, const std::string& bundle,
                                           const std::vector<std::string>& files);

// The session plan of an accepted mix plan (project state locked by the caller); `relay` is the
// player's relay session, null when it has none.
audio::Result<audio::PlaybackSpec> build_project_mix_plan(const ProjectPlan& plan,
                                                          ProjectAudioState& project,
                                                          RelaySession* relay);

}  // namespace velmiran
