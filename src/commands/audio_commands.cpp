/*
 * Lists the audio commands by name, thread and handler. Apart from `audio_cloud_set_auth`, which
 * hands a token to the media relay, each handler looks up its states, decodes its required
 * arguments, drops the results and answers `not_available`. A call with a missing state or a bad
 * argument is therefore rejected with that reason, and a well-formed one learns that the function
 * is not available. `audio_commands` exposes the table as a span.
 */
#include "commands/table.hpp"
#include "ffmpeg_setup.hpp"
#include "native_audio_decode.hpp"
#include "native_audio_playback_decode.hpp"
#include "native_audio_relay.hpp"
#include "proxy/server.hpp"

// Native audio playback bridge. Parameters are prepared in the order listed; the first that
// fails answers the call.

namespace velmiran {
namespace {

const Command commands[] = {
    {"audio_close_probe", Runs::task,
     [](Call& call) {
       // The lookups matter for their refusals even though the values are dropped. With the state
       // managed and the body `{}`, the next line throws and the rejection reads: invalid args
       // `generation` for command `audio_close_probe`: command audio_close_probe missing required
       // key generation.
       call.state<NativeAudioState>("state");
       call.arg<std::uint64_t>("generation");
       return not_available(call);
     }},
    {"audio_cloud_set_auth", Runs::main_thread,
     [](Call& call) {
       auto& relay = call.state<MediaRelay>("relay");
       // A missing or null token reaches the relay as an empty optional. A token of the wrong
       // type, or a bytes payload, throws while the argument is being prepared, before
       // `relay_set_auth` runs, so the relay keeps what it had.
       relay_set_auth(relay, call.optional_arg<std::string>("token"));
       return answer(Result<Nothing>(Nothing{}));
     }},
    {"audio_completion_sound", Runs::task,
     [](Call& call) {
       call.state<NativeAudioState>("state");
       call.arg<OutputSelection>("selection");
       return not_available(call);
     }},
    {"audio_configure_output", Runs::task,
     [](Call& call) {
       call.state<NativeAudioState>("state");
       call.arg<OutputSelection>("selection");
       call.arg<std::uint64_t>("generation");
       return not_available(call);
     }},
    {"audio_list_outputs", Runs::task,
     [](Call& call) {
       call.state<NativeAudioState>("state");
       // An explicit null does not count as a missing key: it goes to the decoder of `AudioHost`,
       // which decides.
       call.arg<AudioHost>("host");
       return not_available(call);
     }},
    {"audio_output_capabilities", Runs::task,
     [](Call& call) {
       call.state<NativeAudioState>("state");
       call.arg<OutputSelection>("selection");
       return not_available(call);
     }},
    {"audio_playback_close", Runs::task,
     [](Call& call) {
       call.state<NativeAudioState>("state");
       call.arg<std::string>("id");
       return not_available(call);
     }},
    {"audio_playback_command", Runs::task,
     [](Call& call) {
       call.state<NativeAudioState>("state");
       call.arg<std::string>("id");
       call.arg<SessionCommand>("command");
       return not_available(call);
     }},
    {"audio_playback_open", Runs::task,
     [](Call& call) {
       call.state<NativeAudioState>("state");
       call.state<FfmpegState>("ffmpeg");
       call.arg<std::string>("path");
       call.arg<OutputSelection>("selection");
       return not_available(call);
     }},
    {"audio_playback_release", Runs::task,
     [](Call& call) {
       call.state<NativeAudioState>("state");
       // No argument is read, so the shape of the payload does not matter here.
       return not_available(call);
     }},
    {"audio_playback_snapshot", Runs::task,
     [](Call& call) {
       call.state<NativeAudioState>("state");
       call.arg<std::string>("id");
       return not_available(call);
     }},
    {"audio_project_envelope", Runs::task,
     [](Call& call) {
       call.state<NativeAudioState>("state");
       call.arg<std::string>("id");
       call.arg<ProjectEnvelope>("update");
       return not_available(call);
     }},
    {"audio_project_mix", Runs::task,
     [](Call& call) {
       call.state<NativeAudioState>("state");
       call.arg<std::string>("id");
       call.arg<ProjectPlan>("plan");
       return not_available(call);
     }},
    {"audio_project_open", Runs::task,
     [](Call& call) {
       call.state<NativeAudioState>("state");
       call.state<FfmpegState>("ffmpeg");
       call.arg<std::string>("projectId");
       call.arg<double>("duration");
       call.arg<double>("fps");
       call.arg<OutputSelection>("selection");
       return not_available(call);
     }},
    {"audio_project_register", Runs::task,
     [](Call& call) {
       call.state<NativeAudioState>("state");
       call.state<FfmpegState>("ffmpeg");
       call.arg<std::string>("id");
       call.arg<std::vector<std::string>>("paths");
       return not_available(call);
     }},
    {"audio_project_register_cloud", Runs::task,
     [](Call& call) {
       // The states come first: if one of the four is not managed, the call is refused before `id`
       // is looked at.
       call.state<NativeAudioState>("state");
       call.state<MediaRelay>("relay");
       call.state<MediaServerState>("server");
       call.state<FfmpegState>("ffmpeg");
       call.arg<std::string>("id");
       call.arg<std::string>("bundle");
       call.arg<std::vector<std::string>>("files");
       return not_available(call);
     }},
    {"audio_reserve_output", Runs::main_thread,
     [](Call& call) {
       call.state<NativeAudioState>("state");
       call.arg<std::uint64_t>("generation");
       return not_available(call);
     }},
    {"audio_set_recording_active", Runs::task,
     [](Call& call) {
       call.state<NativeAudioState>("state");
       call.arg<bool>("active");
       return not_available(call);
     }},
    {"audio_snapshot", Runs::task,
     [](Call& call) {
       call.state<NativeAudioState>("state");
       return not_available(call);
     }},
    {"audio_test_output", Runs::task,
     [](Call& call) {
       call.state<NativeAudioState>("state");
       return not_available(call);
     }},
};

}  // namespace

// The span points into the static table, so it and the pointers the dispatcher keeps to its
// commands stay valid while the program runs.
std::span<const Command> audio_commands() {
  return commands;
}

}  // namespace velmiran
