#include "commands/table.hpp"
#include "export/audio_export.hpp"
#include "export/audio_export_decode.hpp"
#include "export/custom_vo_render.hpp"
#include "export/custom_vo_render_decode.hpp"
#include "export/dub_export.hpp"
#include "export/dub_export_decode.hpp"
#include "ffmpeg/setup.hpp"

namespace velmiran {
namespace {

const Command commands[] = {
    {"cancel_audio_export", Runs::task,
     [](Call& call) {
       call.state<AudioExportState>("state");
       return not_available(call);
     }},
    {"cancel_dub_export", Runs::main_thread, [](Call& call) { return not_available(call); }},
    {"cleanup_recordings_orphans", Runs::task,
     [](Call& call) {
       call.arg<std::vector<std::string>>("keepProjectIds");
       return not_available(call);
     }},
    {"delete_recordings_dir", Runs::task,
     [](Call& call) {
       call.arg<std::string>("projectId");
       return not_available(call);
     }},
    {"discard_custom_vo_render", Runs::main_thread,
     [](Call& call) {
       call.arg<std::string>("path");
       return not_available(call);
     }},
    {"export_dub_audio", Runs::task,
     [](Call& call) {
       call.state<FfmpegState>("ffmpegState");
       call.arg<DubAudioExportConfig>("config");
       return not_available(call);
     }},
    {"export_dub_video", Runs::task,
     [](Call& call) {
       call.state<FfmpegState>("ffmpegState");
       call.arg<DubVideoExportConfig>("config");
       return not_available(call);
     }},
    {"render_custom_vo", Runs::task,
     [](Call& call) {
       call.state<FfmpegState>("ffmpegState");
       call.arg<CustomVoRenderArgs>("args");
       return not_available(call);
     }},
    {"run_audio_export", Runs::task,
     [](Call& call) {
       call.state<AudioExportState>("state");
       call.state<FfmpegState>("ffmpegState");
       call.arg<AudioExportArgs>("args");
       return not_available(call);
     }},
};

}  // namespace

std::span<const Command> dubbing_commands() {
  return commands;
}

}  // namespace velmiran
