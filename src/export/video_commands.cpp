#include "commands/record_fields.hpp"
#include "commands/table.hpp"
#include "export/shot_detection.hpp"
#include "export/video_clip_decode.hpp"
#include "export/video_export_decode.hpp"
#include "ffmpeg/setup.hpp"
#include "proxy/states.hpp"

// Video export, clips, preview frames and shot detection. Parameters are prepared in the order
// listed; the first that fails answers the call. The commands that take raw bytes refuse a JSON
// body with their own text.

namespace velmiran {
namespace {

const Command commands[] = {
    {"append_band_tile", Runs::task,
     [](Call& call) -> Outcome {
       call.state<ExportState>("state");
       const auto tile = binary_body(call.request(), "Données binaires de tuile attendues");
       if (!tile.ok()) return tile.error();
       return not_available(call);
     }},
    {"cancel_shot_detection", Runs::main_thread,
     [](Call& call) {
       call.state<ShotDetectionState>("state");
       return not_available(call);
     }},
    {"cancel_video_clip_extract", Runs::task,
     [](Call& call) {
       call.state<VideoClipState>("state");
       return not_available(call);
     }},
    {"cancel_video_export", Runs::task,
     [](Call& call) {
       call.state<ExportState>("state");
       return not_available(call);
     }},
    {"cleanup_chunk_dir", Runs::task,
     [](Call& call) {
       call.arg<std::string>("dir");
       return not_available(call);
     }},
    {"concat_video_chunks", Runs::task,
     [](Call& call) {
       call.arg<std::vector<std::string>>("chunkPaths");
       call.arg<std::string>("outputPath");
       call.state<FfmpegState>("ffmpegState");
       return not_available(call);
     }},
    {"delete_project_clip_file", Runs::task,
     [](Call& call) {
       call.arg<std::string>("projectId");
       call.arg<std::string>("filename");
       return not_available(call);
     }},
    {"delete_project_clips", Runs::task,
     [](Call& call) {
       call.arg<std::string>("projectId");
       return not_available(call);
     }},
    {"detect_shots", Runs::task,
     [](Call& call) {
       call.state<ShotDetectionState>("state");
       call.state<FfmpegState>("ffmpegState");
       call.arg<std::string>("videoPath");
       call.arg<float>("threshold");
       call.arg<double>("durationSeconds");
       call.optional_arg<std::string>("bearerToken");
       return not_available(call);
     }},
    {"detect_video_encoders", Runs::task,
     [](Call& call) {
       call.state<FfmpegState>("ffmpegState");
       return not_available(call);
     }},
    {"init_band_data", Runs::task,
     [](Call& call) {
       call.arg<BandMetadata>("metadata");
       call.state<ExportState>("state");
       return not_available(call);
     }},
    {"prepare_chunk_dir", Runs::task,
     [](Call& call) {
       call.arg<std::uint32_t>("chunkCount");
       return not_available(call);
     }},
    {"run_video_clip_extract", Runs::task,
     [](Call& call) {
       call.state<VideoClipState>("state");
       call.state<FfmpegState>("ffmpegState");
       call.state<HwAccelState>("hw");
       call.arg<VideoClipArgs>("args");
       return not_available(call);
     }},
    {"run_video_export", Runs::task,
     [](Call& call) {
       call.state<ExportState>("state");
       call.state<FfmpegState>("ffmpegState");
       return not_available(call);
     }},
    {"set_band_sidebar", Runs::task,
     [](Call& call) -> Outcome {
       call.state<ExportState>("state");
       const auto pixels = binary_body(call.request(), "Données binaires sidebar attendues");
       if (!pixels.ok()) return pixels.error();
       return not_available(call);
     }},
    {"set_export_watermark", Runs::task,
     [](Call& call) -> Outcome {
       call.state<ExportState>("state");
       const auto image = binary_body(call.request(), "Données binaires filigrane attendues");
       if (!image.ok()) return image.error();
       return not_available(call);
     }},
    {"start_video_export", Runs::task,
     [](Call& call) {
       call.arg<ExportConfig>("config");
       call.state<ExportState>("state");
       return not_available(call);
     }},
    {"video_preview_frame", Runs::task,
     [](Call& call) {
       call.state<FfmpegState>("ffmpegState");
       call.arg<PreviewFrameArgs>("args");
       call.arg<bool>("sourceIsHdr");
       return not_available(call);
     }},
};

}  // namespace

std::span<const Command> video_export_commands() {
  return commands;
}

}  // namespace velmiran
