#include "commands/table.hpp"
#include "export/audio_export.hpp"
#include "export/audio_export_decode.hpp"
#include "export/custom_vo_render.hpp"
#include "export/custom_vo_render_decode.hpp"
#include "export/dub_audio.hpp"
#include "export/dub_export.hpp"
#include "export/dub_export_decode.hpp"
#include "export/recordings.hpp"
#include "export/take_capture.hpp"
#include "export/video_export.hpp"
#include "ffmpeg/setup.hpp"

namespace velmiran {
namespace {

// Events of a job to every window.
EventSink app_emitter(shell::App& app) {
  return [&app](std::string_view event, const shell::Json& payload) { app.emit(event, payload); };
}

const Command commands[] = {
    {"cancel_audio_export", Runs::task,
     [](Call& call) {
       call.state<AudioExportState>("state");
       return not_available(call);
     }},
    {"append_take_capture", Runs::task,
     [](Call& call) -> Outcome {
       auto chunk = binary_body(call.request(), "Données binaires de prise attendues");
       if (!chunk.ok()) return chunk.error();
       return answer(append_take_capture(call.app(), chunk.value()));
     }},
    {"cancel_dub_export", Runs::main_thread,
     [](Call&) {
       cancel_dub_export();
       return answer(Result<Nothing>(Nothing{}));
     }},
    {"cleanup_recordings_orphans", Runs::task,
     [](Call& call) {
       auto removed = cleanup_recordings_orphans(
           call.app(), call.arg<std::vector<std::string>>("keepProjectIds"));
       if (!removed.ok()) return Outcome(removed.error());
       return Outcome(shell::Json(removed.value()));
     }},
    {"delete_recordings_dir", Runs::task,
     [](Call& call) {
       return answer(delete_recordings_dir(call.app(), call.arg<std::string>("projectId")));
     }},
    {"discard_take_capture", Runs::task,
     [](Call& call) {
       auto project_id = call.arg<std::string>("projectId");
       return answer(
           discard_take_capture(call.app(), project_id, call.arg<std::string>("captureId")));
     }},
    {"discard_custom_vo_render", Runs::main_thread,
     [](Call& call) {
       call.arg<std::string>("path");
       return not_available(call);
     }},
    {"export_dub_audio", Runs::task,
     [](Call& call) {
       auto& ffmpeg = call.state<FfmpegState>("ffmpegState");
       auto config = call.arg<DubAudioExportConfig>("config");
       return answer_from_blocking_job(call, [&ffmpeg, config, emit = app_emitter(call.app())] {
         return answer(export_dub_audio(ffmpeg, config, emit));
       });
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
    {"write_take_wav", Runs::task,
     [](Call& call) {
       TakeWavRequest request{call.arg<std::string>("projectId"),
                              call.arg<std::string>("captureId"),
                              call.arg<std::string>("takeId"),
                              call.arg<std::uint32_t>("sampleRate"),
                              {}};
       for (const auto& range : call.arg<std::vector<std::vector<std::uint64_t>>>("keep")) {
         if (range.size() != 2) return Outcome(CommandError("keep: ranges are [from, to]"));
         request.keep.emplace_back(range[0], range[1]);
       }
       return answer_from_blocking_job(
           call, [&app = call.app(), request] { return answer(write_take_wav(app, request)); });
     }},
};

}  // namespace

std::span<const Command> dubbing_commands() {
  return commands;
}

}  // namespace velmiran
