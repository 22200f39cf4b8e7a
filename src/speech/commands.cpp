#include "commands/table.hpp"
#include "ffmpeg/setup.hpp"
#include "speech/grammar_server.hpp"

namespace velmiran {
namespace {

const Command commands[] = {
    {"cleanup_transcription_cache_orphans", Runs::task,
     [](Call& call) { return not_available(call); }},
    {"delete_temp_audio", Runs::task,
     [](Call& call) {
       call.arg<std::string>("path");
       return not_available(call);
     }},
    {"extract_audio_for_transcription", Runs::task,
     [](Call& call) {
       call.state<FfmpegState>("ffmpegState");
       call.arg<std::string>("inputPath");
       call.arg<std::uint32_t>("audioIndex");
       call.optional_arg<double>("inSeconds");
       call.optional_arg<double>("outSeconds");
       return not_available(call);
     }},
    {"grammar_check", Runs::task,
     [](Call& call) {
       call.state<GrammarServer>("state");
       call.arg<std::string>("text");
       call.arg<std::vector<std::string>>("disabledRules");
       return not_available(call);
     }},
    {"grammar_ensure_runtime", Runs::task, [](Call& call) { return not_available(call); }},
    {"grammar_runtime_status", Runs::task,
     [](Call& call) {
       call.state<GrammarServer>("state");
       return not_available(call);
     }},
    {"grammar_stop", Runs::main_thread,
     [](Call& call) {
       call.state<GrammarServer>("state");
       return not_available(call);
     }},
    {"upload_audio_for_transcription", Runs::task,
     [](Call& call) {
       call.arg<std::string>("audioPath");
       call.arg<std::string>("bearerToken");
       call.arg<std::string>("payloadJson");
       call.arg<std::string>("baseUrl");
       return not_available(call);
     }},
};

}  // namespace

std::span<const Command> speech_commands() {
  return commands;
}

}  // namespace velmiran
