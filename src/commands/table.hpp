#pragma once

#include <span>

#include "commands/dispatcher.hpp"

namespace velmiran {

// The command table, one part per subsystem; together they hold the 142 commands.
std::span<const Command> core_commands();          // application core
std::span<const Command> proxy_commands();         // FFmpeg toolchain and video proxies
std::span<const Command> audio_commands();         // native audio playback bridge
std::span<const Command> media_cache_commands();   // waveforms and thumbnails
std::span<const Command> video_export_commands();  // video export
std::span<const Command> dubbing_commands();       // dubbing and audio exports
std::span<const Command> projects_commands();      // projects and data layout
std::span<const Command> separation_commands();    // stem separation
std::span<const Command> speech_commands();        // speech and language services
std::span<const Command> cloud_commands();         // cloud media and sharing
std::span<const Command> updater_commands();       // updater

}  // namespace velmiran
