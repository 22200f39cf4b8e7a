#pragma once

// A command table is data. Each entry names the command, where it runs, the states and
// arguments it prepares (in the order listed; the first that fails answers the call and the
// handler does not run) and its handler, a plain function of exactly the prepared values:
//
//   CommandTable proxy_commands() {
//     static const Command commands[] = {
//         command("proxy_probe_video", Runs::main_thread_then_pool, proxy_probe_video,
//                 state<FfmpegState>("ffmpegState"), arg<std::string>("sourcePath")),
//         unavailable("export_dub_audio", Runs::task, state<FfmpegState>("ffmpegState"),
//                     arg<DubAudioExportConfig>("config")),
//     };
//     return {"video proxies", commands};
//   }
//
// `unavailable` prepares the same values, then answers "Fonction non disponible dans cette
// version : <name>". Giving such a command its handler is one change: `unavailable(name, runs,`
// becomes `command(name, runs, handler,`.
//
// Entries have the shape of commands/command.hpp.

#include <exception>
#include <span>
#include <string_view>

#include "commands/command.hpp"

namespace velmiran {

struct CommandTable {
  std::string_view subsystem;  // in words, for messages and tests
  std::span<const Command> commands;
  // What a handler run on the blocking pool answers when it throws; null: an internal error,
  // reported in the log.
  Outcome (*pool_fault)(const std::exception&) = nullptr;
};

// The answer of a command whose subsystem is not in this version.
Outcome not_available(std::string_view command);

// A command whose subsystem is not in this version: it prepares its values, then answers
// "Fonction non disponible dans cette version : <name>".
template <class... Params>
Command unavailable(std::string_view name, Runs runs, Params... params) {
  auto entry = command(
      name, runs, [name](auto&&...) { return not_available(name); }, params...);
  entry.available = false;
  return entry;
}

// Every table of the program, in one list: the dispatcher and the tests read it.
std::span<const CommandTable> command_tables();

// The tables, one per subsystem.
CommandTable core_commands();          // application core
CommandTable proxy_commands();         // FFmpeg toolchain and video proxies
CommandTable audio_commands();         // native audio playback bridge
CommandTable media_cache_commands();   // waveforms and thumbnails
CommandTable video_export_commands();  // video export
CommandTable dubbing_commands();       // dubbing and audio exports
CommandTable projects_commands();      // projects and data layout
CommandTable separation_commands();    // stem separation
CommandTable speech_commands();        // speech and language services
CommandTable cloud_commands();         // cloud media and sharing
CommandTable updater_commands();       // updater

}  // namespace velmiran
