/*
 * Gathers the subsystems' tables into one list, built on the first call and kept until exit, so
 * the returned span stays valid.
 */
#include "commands/table.hpp"

namespace velmiran {

std::span<const CommandTable> command_tables() {
  static const CommandTable tables[] = {
      core_commands(),         proxy_commands(),   audio_commands(),    media_cache_commands(),
      video_export_commands(), dubbing_commands(), projects_commands(), separation_commands(),
      speech_commands(),       cloud_commands(),   updater_commands(),
  };
  return tables;
}

}  // namespace velmiran
