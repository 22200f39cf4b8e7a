#include "commands/table.hpp"
#include "ffmpeg/setup.hpp"
#include "speech/grammar_server.hpp"

namespace velmiran {

CommandTable speech_commands() {
  static const Command commands[] = {
      unavailable("cleanup_transcription_cache_orphans", Runs::task),
      unavailable("delete_temp_audio", Runs::task, arg<std::string>("path")),
      unavailable("extract_audio_for_transcription", Runs::task, state<FfmpegState>("ffmpegState"),
                  arg<std::string>("inputPath"), arg<std::uint32_t>("audioIndex"),
                  optional_arg<double>("inSeconds"), optional_arg<double>("outSeconds")),
      unavailable("grammar_check", Runs::task, state<GrammarServer>("state"),
                  arg<std::string>("text"), arg<std::vector<std::string>>("disabledRules")),
      unavailable("grammar_ensure_runtime", Runs::task),
      unavailable("grammar_runtime_status", Runs::task, state<GrammarServer>("state")),
      unavailable("grammar_stop", Runs::main_thread, state<GrammarServer>("state")),
      unavailable("upload_audio_for_transcription", Runs::task, arg<std::string>("audioPath"),
                  arg<std::string>("bearerToken"), arg<std::string>("payloadJson"),
                  arg<std::string>("baseUrl")),
  };
  return {"speech and language services", commands};
}

}  // namespace velmiran
