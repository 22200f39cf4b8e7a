#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "audio_bridge/error.hpp"
#include "audio_bridge/state.hpp"

// The output commands: the engine's controller thread behind `NativeAudioState`. Every body but
// `reserve_output` waits for the controller's answer: they run on the blocking pool.

namespace velmiran {

// An engine result as a command result: its error becomes the `AudioError` record.
template <class T>
Result<T> bridged(audio::Result<T> result) {
  if (!result.ok()) return audio_command_error(result.error());
  return std::move(result).value();
}

Result<Nothing> bridged(const audio::Status& status);

// The controller, started on first use; a failed start answers its error for good.
audio::Result<audio::AudioController> controller_handle(NativeAudioState& state);

Result<Nothing> reserve_output(NativeAudioState& state, std::uint64_t generation);
Result<std::vector<audio::OutputDevice>> list_outputs(NativeAudioState& state, AudioHost host);
Result<audio::OutputCapabilities> output_capabilities(NativeAudioState& state,
                                                      const OutputSelection& selection);
Result<audio::AudioEngineSnapshot> configure_output(NativeAudioState& state,
                                                    const OutputSelection& selection,
                                                    std::uint64_t generation);
Result<audio::AudioEngineSnapshot> engine_snapshot(NativeAudioState& state);
Result<Nothing> test_output(NativeAudioState& state);
Result<Nothing> close_probe(NativeAudioState& state, std::uint64_t generation);
Result<Nothing> set_recording_active(NativeAudioState& state, bool active);
// Plays nothing while a take is recorded or when the request is more than 2 s old.
Result<Nothing> completion_sound(NativeAudioState& state, const OutputSelection& selection,
                                 std::chrono::steady_clock::time_point requested_at);

}  // namespace velmiran
