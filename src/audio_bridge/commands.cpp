#include <chrono>

#include "audio_bridge/output.hpp"
#include "audio_bridge/output_decode.hpp"
#include "audio_bridge/playback_decode.hpp"
#include "audio_bridge/player.hpp"
#include "audio_bridge/project.hpp"
#include "audio_bridge/records.hpp"
#include "audio_bridge/relay/relay.hpp"
#include "commands/run.hpp"
#include "commands/table.hpp"
#include "ffmpeg/setup.hpp"
#include "media_server/server.hpp"

// Native audio playback bridge. Work that waits on the engine or on FFmpeg runs on the blocking
// pool.

namespace velmiran {
namespace {

// A blocking body that fails abnormally answers backendFailed with the failure's text, as an
// audio error record.
Outcome backend_failure(const std::exception& error) {
  return audio_command_error({AudioErrorCode::backend_failed, error.what()});
}

Result<shell::Json> register_cloud_tracks(NativeAudioState& state, MediaRelay& relay,
                                          const MediaServerState& server, FfmpegState& ffmpeg,
                                          const std::string& id, const std::string& bundle,
                                          const std::vector<std::string>& files) {
  return project_register_cloud(state, relay, server.port, ffmpeg, id, bundle, files);
}

// The snapshot, polled every 8 to 40 ms while a player is open, only reads the session's
// published state: it answers where the call arrives (the main thread), sparing each poll the
// wake-up of a task thread, the bulk of its slow answers on a loaded machine. While an open or a
// close holds the player slot, it waits for the slot on a task, never on the main thread.
void answer_playback_snapshot(shell::App& app, NativeAudioState& state, const std::string& id,
                              const std::shared_ptr<shell::Reply>& reply) {
  if (auto now = playback_snapshot_now(state, id)) return answer_reply(*reply, answer(*now));
  app.runtime().spawn(
      [&state, id, reply] { answer_reply(*reply, answer(playback_snapshot(state, id))); });
}

}  // namespace

CommandTable audio_commands() {
  static const Command commands[] = {
      command("audio_close_probe", Runs::task_then_pool, close_probe,
              state<NativeAudioState>("state"), arg<std::uint64_t>("generation")),
      command("audio_cloud_set_auth", Runs::main_thread, relay_set_auth, state<MediaRelay>("relay"),
              optional_arg<std::string>("token")),
      command("audio_completion_sound", Runs::task_then_pool, completion_sound,
              state<NativeAudioState>("state"), arg<OutputSelection>("selection"), received_at()),
      command("audio_configure_output", Runs::task_then_pool, configure_output,
              state<NativeAudioState>("state"), arg<OutputSelection>("selection"),
              arg<std::uint64_t>("generation")),
      command("audio_list_outputs", Runs::task_then_pool, list_outputs,
              state<NativeAudioState>("state"), arg<AudioHost>("host")),
      command("audio_output_capabilities", Runs::task_then_pool, output_capabilities,
              state<NativeAudioState>("state"), arg<OutputSelection>("selection")),
      command("audio_playback_close", Runs::task_then_pool, playback_close,
              state<NativeAudioState>("state"), arg<std::string>("id")),
      command("audio_playback_command", Runs::task_then_pool, playback_command,
              state<NativeAudioState>("state"), arg<std::string>("id"),
              arg<SessionCommand>("command")),
      command("audio_playback_open", Runs::task_then_pool, playback_open,
              state<NativeAudioState>("state"), state<FfmpegState>("ffmpeg"), caller_window(),
              arg<std::string>("path"), arg<OutputSelection>("selection")),
      command("audio_playback_release", Runs::task_then_pool, playback_release,
              state<NativeAudioState>("state"), caller_window()),
      command("audio_playback_snapshot", Runs::main_thread, answer_playback_snapshot, the_app(),
              state<NativeAudioState>("state"), arg<std::string>("id"), kept_reply()),
      command("audio_project_envelope", Runs::task_then_pool, project_envelope,
              state<NativeAudioState>("state"), arg<std::string>("id"),
              arg<ProjectEnvelope>("update")),
      command("audio_project_mix", Runs::task_then_pool, project_mix,
              state<NativeAudioState>("state"), arg<std::string>("id"), arg<ProjectPlan>("plan")),
      command("audio_project_open", Runs::task_then_pool, project_open,
              state<NativeAudioState>("state"), state<FfmpegState>("ffmpeg"), caller_window(),
              arg<std::string>("projectId"), arg<double>("duration"), arg<double>("fps"),
              arg<OutputSelection>("selection")),
      command("audio_project_register", Runs::task_then_pool, project_register,
              state<NativeAudioState>("state"), state<FfmpegState>("ffmpeg"),
              arg<std::string>("id"), arg<std::vector<std::string>>("paths")),
      command("audio_project_register_cloud", Runs::task_then_pool, register_cloud_tracks,
              state<NativeAudioState>("state"), state<MediaRelay>("relay"),
              state<MediaServerState>("server"), state<FfmpegState>("ffmpeg"),
              arg<std::string>("id"), arg<std::string>("bundle"),
              arg<std::vector<std::string>>("files")),
      command("audio_reserve_output", Runs::main_thread, reserve_output,
              state<NativeAudioState>("state"), arg<std::uint64_t>("generation")),
      command("audio_set_recording_active", Runs::task_then_pool, set_recording_active,
              state<NativeAudioState>("state"), arg<bool>("active")),
      command("audio_snapshot", Runs::task_then_pool, engine_snapshot,
              state<NativeAudioState>("state")),
      command("audio_test_output", Runs::task_then_pool, test_output,
              state<NativeAudioState>("state")),
  };
  return {"native audio playback", commands, backend_failure};
}

}  // namespace velmiran
