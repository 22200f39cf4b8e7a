#include <chrono>

#include "audio_bridge/output.hpp"
#include "audio_bridge/output_decode.hpp"
#include "audio_bridge/playback_decode.hpp"
#include "audio_bridge/player.hpp"
#include "audio_bridge/project.hpp"
#include "audio_bridge/records.hpp"
#include "audio_bridge/relay/relay.hpp"
#include "commands/dispatcher.hpp"
#include "commands/table.hpp"
#include "ffmpeg/setup.hpp"
#include "media_server/server.hpp"

// Native audio playback bridge. Parameters are prepared in the order listed; the first that
// fails answers the call.

namespace velmiran {
namespace {

// The blocking body of an audio command; a body that fails abnormally answers backendFailed with
// the failure's text, as an audio error record.
template <class Work>
Outcome answer_audio_from_blocking_pool(Call& call, Work work) {
  return answer_from_blocking_pool(call, [work = std::move(work)]() mutable -> Outcome {
    try {
      return work();
    } catch (const std::exception& error) {
      return audio_command_error({AudioErrorCode::backend_failed, error.what()});
    }
  });
}

const Command commands[] = {
    {"audio_close_probe", Runs::task,
     [](Call& call) {
       auto& state = call.state<NativeAudioState>("state");
       const auto generation = call.arg<std::uint64_t>("generation");
       return answer_audio_from_blocking_pool(
           call, [&state, generation] { return answer(close_probe(state, generation)); });
     }},
    {"audio_cloud_set_auth", Runs::main_thread,
     [](Call& call) {
       auto& relay = call.state<MediaRelay>("relay");
       relay_set_auth(relay, call.optional_arg<std::string>("token"));
       return answer(Result<Nothing>(Nothing{}));
     }},
    {"audio_completion_sound", Runs::task,
     [](Call& call) {
       auto& state = call.state<NativeAudioState>("state");
       auto selection = call.arg<OutputSelection>("selection");
       const auto requested_at = std::chrono::steady_clock::now();
       return answer_audio_from_blocking_pool(call, [&state, selection, requested_at] {
         return answer(completion_sound(state, selection, requested_at));
       });
     }},
    {"audio_configure_output", Runs::task,
     [](Call& call) {
       auto& state = call.state<NativeAudioState>("state");
       auto selection = call.arg<OutputSelection>("selection");
       const auto generation = call.arg<std::uint64_t>("generation");
       return answer_audio_from_blocking_pool(call, [&state, selection, generation] {
         return answer(configure_output(state, selection, generation));
       });
     }},
    {"audio_list_outputs", Runs::task,
     [](Call& call) {
       auto& state = call.state<NativeAudioState>("state");
       const auto host = call.arg<AudioHost>("host");
       return answer_audio_from_blocking_pool(
           call, [&state, host] { return answer(list_outputs(state, host)); });
     }},
    {"audio_output_capabilities", Runs::task,
     [](Call& call) {
       auto& state = call.state<NativeAudioState>("state");
       auto selection = call.arg<OutputSelection>("selection");
       return answer_audio_from_blocking_pool(
           call, [&state, selection] { return answer(output_capabilities(state, selection)); });
     }},
    {"audio_playback_close", Runs::task,
     [](Call& call) {
       auto& state = call.state<NativeAudioState>("state");
       auto id = call.arg<std::string>("id");
       return answer_audio_from_blocking_pool(
           call, [&state, id] { return answer(playback_close(state, id)); });
     }},
    {"audio_playback_command", Runs::task,
     [](Call& call) {
       auto& state = call.state<NativeAudioState>("state");
       auto id = call.arg<std::string>("id");
       auto command = call.arg<SessionCommand>("command");
       return answer_audio_from_blocking_pool(
           call, [&state, id, command] { return answer(playback_command(state, id, command)); });
     }},
    {"audio_playback_open", Runs::task,
     [](Call& call) {
       auto owner = call.window();
       auto& state = call.state<NativeAudioState>("state");
       auto& ffmpeg = call.state<FfmpegState>("ffmpeg");
       auto path = call.arg<std::string>("path");
       auto selection = call.arg<OutputSelection>("selection");
       return answer_audio_from_blocking_pool(call, [&state, &ffmpeg, owner, path, selection] {
         return answer(playback_open(state, ffmpeg, owner, path, selection));
       });
     }},
    {"audio_playback_release", Runs::task,
     [](Call& call) {
       auto owner = call.window();
       auto& state = call.state<NativeAudioState>("state");
       return answer_audio_from_blocking_pool(
           call, [&state, owner] { return answer(playback_release(state, owner)); });
     }},
    {"audio_playback_snapshot", Runs::task,
     [](Call& call) {
       auto& state = call.state<NativeAudioState>("state");
       auto id = call.arg<std::string>("id");
       return answer_audio_from_blocking_pool(
           call, [&state, id] { return answer(playback_snapshot(state, id)); });
     }},
    {"audio_project_envelope", Runs::task,
     [](Call& call) {
       auto& state = call.state<NativeAudioState>("state");
       auto id = call.arg<std::string>("id");
       auto update = call.arg<ProjectEnvelope>("update");
       return answer_audio_from_blocking_pool(
           call, [&state, id, update] { return answer(project_envelope(state, id, update)); });
     }},
    {"audio_project_mix", Runs::task,
     [](Call& call) {
       auto& state = call.state<NativeAudioState>("state");
       auto id = call.arg<std::string>("id");
       auto plan = call.arg<ProjectPlan>("plan");
       return answer_audio_from_blocking_pool(
           call, [&state, id, plan] { return answer(project_mix(state, id, plan)); });
     }},
    {"audio_project_open", Runs::task,
     [](Call& call) {
       auto owner = call.window();
       auto& state = call.state<NativeAudioState>("state");
       auto& ffmpeg = call.state<FfmpegState>("ffmpeg");
       auto project_id = call.arg<std::string>("projectId");
       const auto duration = call.arg<double>("duration");
       const auto fps = call.arg<double>("fps");
       auto selection = call.arg<OutputSelection>("selection");
       return answer_audio_from_blocking_pool(call, [&state, &ffmpeg, owner, project_id, duration,
                                                     fps, selection] {
         return answer(project_open(state, ffmpeg, owner, project_id, duration, fps, selection));
       });
     }},
    {"audio_project_register", Runs::task,
     [](Call& call) {
       auto& state = call.state<NativeAudioState>("state");
       auto& ffmpeg = call.state<FfmpegState>("ffmpeg");
       auto id = call.arg<std::string>("id");
       auto paths = call.arg<std::vector<std::string>>("paths");
       return answer_audio_from_blocking_pool(call, [&state, &ffmpeg, id, paths] {
         return answer(project_register(state, ffmpeg, id, paths));
       });
     }},
    {"audio_project_register_cloud", Runs::task,
     [](Call& call) {
       auto& state = call.state<NativeAudioState>("state");
       auto& relay = call.state<MediaRelay>("relay");
       const auto port = call.state<MediaServerState>("server").port;
       auto& ffmpeg = call.state<FfmpegState>("ffmpeg");
       auto id = call.arg<std::string>("id");
       auto bundle = call.arg<std::string>("bundle");
       auto files = call.arg<std::vector<std::string>>("files");
       return answer_audio_from_blocking_pool(
           call, [&state, &relay, port, &ffmpeg, id, bundle, files] {
             return answer(project_register_cloud(state, relay, port, ffmpeg, id, bundle, files));
           });
     }},
    {"audio_reserve_output", Runs::main_thread,
     [](Call& call) {
       auto& state = call.state<NativeAudioState>("state");
       return answer(reserve_output(state, call.arg<std::uint64_t>("generation")));
     }},
    {"audio_set_recording_active", Runs::task,
     [](Call& call) {
       auto& state = call.state<NativeAudioState>("state");
       const bool active = call.arg<bool>("active");
       return answer_audio_from_blocking_pool(
           call, [&state, active] { return answer(set_recording_active(state, active)); });
     }},
    {"audio_snapshot", Runs::task,
     [](Call& call) {
       auto& state = call.state<NativeAudioState>("state");
       return answer_audio_from_blocking_pool(call,
                                              [&state] { return answer(engine_snapshot(state)); });
     }},
    {"audio_test_output", Runs::task,
     [](Call& call) {
       auto& state = call.state<NativeAudioState>("state");
       return answer_audio_from_blocking_pool(call,
                                              [&state] { return answer(test_output(state)); });
     }},
};

}  // namespace

std::span<const Command> audio_commands() {
  return commands;
}

}  // namespace velmiran
