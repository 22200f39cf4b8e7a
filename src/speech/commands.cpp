/*
 * Builds the command table for transcription and grammar checking. Each row joins a command name,
 * the place it runs, a function and the sources of that function's arguments. The small functions
 * above the table adapt the services to this form: some pick a folder or place out of the app,
 * others gather arguments into the request a service takes. Apart from grammar_stop, which is
 * marked for the main thread, the rows use Runs::task_then_pool.
 */
#include "audio_bridge/relay/relay.hpp"
#include "commands/table.hpp"
#include "ffmpeg/setup.hpp"
#include "media_server/server.hpp"
#include "speech/grammar_runtime.hpp"
#include "speech/grammar_server.hpp"
#include "speech/transcription_audio.hpp"
#include "speech/transcription_cache.hpp"
#include "speech/transcription_upload.hpp"

namespace velmiran {
namespace {

// Used as a template argument of from_app, so the cleanup functions receive just a path and need
// not know the app.
std::filesystem::path cache_root(shell::App& app) {
  return app.paths().cache;
}

std::filesystem::path data_root(shell::App& app) {
  return app.paths().data;
}

// Feeds both grammar_ensure_runtime and grammar_runtime_status, so installation and status look at
// the same place.
GrammarRuntimePlace runtime_place(shell::App& app) {
  return grammar_runtime_place(app);
}

Result<std::string> check_grammar(GrammarServer& server, const std::filesystem::path& data,
                                  const std::string& text,
                                  const std::vector<std::string>& disabled_rules) {
  return grammar_check(server, data, text, disabled_rules);
}

// Combines the place with server.running(), which is asked again on each call.
GrammarRuntimeStatus runtime_status(GrammarServer& server, const GrammarRuntimePlace& place) {
  return grammar_runtime_status(place, server.running());
}

// An online input (a playlist of the service, with the session's token) is read through the
// relay, taken as its shared owner.
Result<ExtractedAudio> extract_for_transcription(
    shell::App& app, FfmpegState& ffmpeg, MediaRelay& /*registered*/, MediaServerState& server,
    const std::string& input, std::uint32_t audio_index, std::optional<double> in_seconds,
    std::optional<double> out_seconds, std::optional<std::string> bearer_token) {
  // Lives on this stack frame and is passed by pointer, so it is valid only until the extraction
  // returns. The shared owner inside it keeps the MediaRelay alive for that time.
  const CloudMediaRelay relay{app.shared_state<MediaRelay>(), server.port};
  return extract_audio_for_transcription(
      app.paths().cache, ffmpeg,
      {input, audio_index, in_seconds, out_seconds, std::move(bearer_token)}, &relay);
}

// All four request values are strings, so a swapped pair would still compile: keep the order
// audio, token, payload, base URL here and in the table row.
Result<UploadResponse> upload_for_transcription(const EventSink& events, const std::string& audio,
                                                const std::string& token,
                                                const std::string& payload,
                                                const std::string& base_url) {
  return upload_audio_for_transcription(events, {audio, token, payload, base_url});
}

}  // namespace

CommandTable speech_commands() {
  // Static, so the array is built on the first call and outlives the function. In each row the
  // sources follow the function's parameters in order, and an optional_arg meets a std::optional
  // parameter.
  static const Command commands[] = {
      command("cleanup_transcription_cache_orphans", Runs::task_then_pool,
              cleanup_transcription_cache_orphans, from_app<cache_root>()),
      command("delete_temp_audio", Runs::task_then_pool, delete_temp_audio, from_app<cache_root>(),
              arg<std::string>("path")),
      command("extract_audio_for_transcription", Runs::task_then_pool, extract_for_transcription,
              the_app(), state<FfmpegState>("ffmpegState"), state<MediaRelay>("relay"),
              state<MediaServerState>("server"), arg<std::string>("inputPath"),
              arg<std::uint32_t>("audioIndex"), optional_arg<double>("inSeconds"),
              optional_arg<double>("outSeconds"), optional_arg<std::string>("bearerToken")),
      command("grammar_check", Runs::task_then_pool, check_grammar, state<GrammarServer>("state"),
              from_app<data_root>(), arg<std::string>("text"),
              arg<std::vector<std::string>>("disabledRules")),
      command("grammar_ensure_runtime", Runs::task_then_pool, grammar_ensure_runtime,
              from_app<runtime_place>(), event_sink()),
      command("grammar_runtime_status", Runs::task_then_pool, runtime_status,
              state<GrammarServer>("state"), from_app<runtime_place>()),
      command("grammar_stop", Runs::main_thread, grammar_stop, state<GrammarServer>("state")),
      command("upload_audio_for_transcription", Runs::task_then_pool, upload_for_transcription,
              event_sink(), arg<std::string>("audioPath"), arg<std::string>("bearerToken"),
              arg<std::string>("payloadJson"), arg<std::string>("baseUrl")),
  };
  return {"speech and language services", commands};
}

}  // namespace velmiran
