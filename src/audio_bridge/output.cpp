/*
 * Carries the output commands to the engine's controller and turns its answers into command
 * results. Plain requests go through `with_controller`, which gets the controller, runs the lambda
 * and bridges the answer. `set_recording_active` and `completion_sound` also touch the open
 * player, so they fetch the controller first and then hold the player slot's lock until they
 * return.
 */
#include "audio_bridge/output.hpp"

namespace velmiran {
namespace {

// Runs `request` on the controller, or answers the controller's start error.
template <class Request>
auto with_controller(NativeAudioState& state, Request request)
    -> decltype(bridged(request(std::declval<const audio::AudioController&>()))) {
  const auto controller = controller_handle(state);
  if (!controller.ok()) return audio_command_error(controller.error());
  // The type of the answer picks the `bridged` overload: a `Status` gives `Result<Nothing>`, a
  // result with a value keeps that value's type.
  return bridged(request(*controller));
}

}  // namespace

Result<Nothing> bridged(const audio::Status& status) {
  if (!status.ok()) return audio_command_error(status.error());
  return Nothing{};
}

audio::Result<audio::AudioController> controller_handle(NativeAudioState& state) {
  return state.controller->get();
}

Result<Nothing> reserve_output(NativeAudioState& state, std::uint64_t generation) {
  return with_controller(state, [&](const auto& controller) {
    return controller.claim_output_generation(generation);
  });
}

Result<std::vector<audio::OutputDevice>> list_outputs(NativeAudioState& state, AudioHost host) {
  return with_controller(state,
                         [&](const auto& controller) { return controller.list_outputs(host); });
}

Result<audio::OutputCapabilities> output_capabilities(NativeAudioState& state,
                                                      const OutputSelection& selection) {
  return with_controller(
      state, [&](const auto& controller) { return controller.output_capabilities(selection); });
}

Result<audio::AudioEngineSnapshot> configure_output(NativeAudioState& state,
                                                    const OutputSelection& selection,
                                                    std::uint64_t generation) {
  return with_controller(state, [&](const auto& controller) {
    return controller.configure_output(selection, generation);
  });
}

Result<audio::AudioEngineSnapshot> engine_snapshot(NativeAudioState& state) {
  return with_controller(state, [](const auto& controller) { return controller.snapshot(); });
}

Result<Nothing> test_output(NativeAudioState& state) {
  return with_controller(state, [](const auto& controller) { return controller.test_output(); });
}

Result<Nothing> close_probe(NativeAudioState& state, std::uint64_t generation) {
  return with_controller(
      state, [&](const auto& controller) { return controller.close_probe(generation); });
}

Result<Nothing> set_recording_active(NativeAudioState& state, bool active) {
  const auto controller = controller_handle(state);
  if (!controller.ok()) return audio_command_error(controller.error());
  // The slot stays locked across the round trip, so no player opens meanwhile.
  std::lock_guard slot(state.player->lock);
  auto& player = state.player->player;
  // The session learns of a take before the controller does, and of its end after it, so its mark
  // covers the whole time the controller records.
  if (active && player) player->session->set_recording_active(true);
  const auto answer = controller->recording_active(active);
  // This also undoes the mark when the controller refuses: with `active` true and a failed answer,
  // the session goes to true, then back to false, and the error is returned. With `active` false
  // it is cleared even if the controller fails.
  if ((!answer.ok() || !active) && player) player->session->set_recording_active(false);
  return bridged(answer);
}

Result<Nothing> completion_sound(NativeAudioState& state, const OutputSelection& selection,
                                 std::chrono::steady_clock::time_point requested_at) {
  const auto controller = controller_handle(state);
  if (!controller.ok()) return audio_command_error(controller.error());
  std::lock_guard slot(state.player->lock);
  const auto snapshot = controller->snapshot();
  if (!snapshot.ok()) return audio_command_error(snapshot.error());
  // Measured after the waits for the slot and the snapshot, so they count: a request that gets
  // here 2.3 s after it was made is dropped without error, one at exactly 2 s still plays.
  const auto age = std::chrono::duration<float>(std::chrono::steady_clock::now() - requested_at);
  if (snapshot->recording || age.count() > 2.0f) return Nothing{};
  if (auto& player = state.player->player) {
    // An open player takes the sound into its own session; `selection` counts only when there is
    // none.
    player->session->request_completion_sound();
    return Nothing{};
  }
  return bridged(controller->completion_sound(selection, requested_at));
}

}  // namespace velmiran
