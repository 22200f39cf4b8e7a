#include "commands/record_fields.hpp"
#include "commands/table.hpp"
#include "export/shot_detection.hpp"
#include "export/video_clip_decode.hpp"
#include "export/video_export_decode.hpp"
#include "ffmpeg/setup.hpp"
#include "proxy/states.hpp"

// Video export, clips, preview frames and shot detection. The commands that take raw bytes
// refuse a JSON body with their own text.

namespace velmiran {

CommandTable video_export_commands() {
  static const Command commands[] = {
      unavailable("append_band_tile", Runs::task, state<ExportState>("state"),
                  raw_body("Données binaires de tuile attendues")),
      unavailable("cancel_shot_detection", Runs::main_thread, state<ShotDetectionState>("state")),
      unavailable("cancel_video_clip_extract", Runs::task, state<VideoClipState>("state")),
      unavailable("cancel_video_export", Runs::task, state<ExportState>("state")),
      unavailable("cleanup_chunk_dir", Runs::task, arg<std::string>("dir")),
      unavailable("concat_video_chunks", Runs::task, arg<std::vector<std::string>>("chunkPaths"),
                  arg<std::string>("outputPath"), state<FfmpegState>("ffmpegState")),
      unavailable("delete_project_clip_file", Runs::task, arg<std::string>("projectId"),
                  arg<std::string>("filename")),
      unavailable("delete_project_clips", Runs::task, arg<std::string>("projectId")),
      unavailable("detect_shots", Runs::task, state<ShotDetectionState>("state"),
                  state<FfmpegState>("ffmpegState"), arg<std::string>("videoPath"),
                  arg<float>("threshold"), arg<double>("durationSeconds"),
                  optional_arg<std::string>("bearerToken")),
      unavailable("detect_video_encoders", Runs::task, state<FfmpegState>("ffmpegState")),
      unavailable("init_band_data", Runs::task, arg<BandMetadata>("metadata"),
                  state<ExportState>("state")),
      unavailable("prepare_chunk_dir", Runs::task, arg<std::uint32_t>("chunkCount")),
      unavailable("run_video_clip_extract", Runs::task, state<VideoClipState>("state"),
                  state<FfmpegState>("ffmpegState"), state<HwAccelState>("hw"),
                  arg<VideoClipArgs>("args")),
      unavailable("run_video_export", Runs::task, state<ExportState>("state"),
                  state<FfmpegState>("ffmpegState")),
      unavailable("set_band_sidebar", Runs::task, state<ExportState>("state"),
                  raw_body("Données binaires sidebar attendues")),
      unavailable("set_export_watermark", Runs::task, state<ExportState>("state"),
                  raw_body("Données binaires filigrane attendues")),
      unavailable("start_video_export", Runs::task, arg<ExportConfig>("config"),
                  state<ExportState>("state")),
      unavailable("video_preview_frame", Runs::task, state<FfmpegState>("ffmpegState"),
                  arg<PreviewFrameArgs>("args"), arg<bool>("sourceIsHdr")),
  };
  return {"video export", commands};
}

}  // namespace velmiran
