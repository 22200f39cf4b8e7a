/*
 * Publishes the video commands as one table: each row joins a command name, the place it runs, a
 * function and the sources of that function's parameters. Some rows call export functions
 * directly; others go through small wrappers here, which find ffmpeg, reorder parameters or turn
 * an exception into an error text. State objects are shared between rows, so a cancel command
 * reaches a running job by raising the flag in the state that job was given. An export is spread
 * over several rows: start, band data, tiles and images, then run.
 */
#include "audio_bridge/relay/relay.hpp"
#include "commands/dispatcher.hpp"
#include "commands/record_fields.hpp"
#include "commands/table.hpp"
#include "export/chunks.hpp"
#include "export/encoders.hpp"
#include "export/shot_detection.hpp"
#include "export/video_clip_decode.hpp"
#include "export/video_export_decode.hpp"
#include "export/video_render.hpp"
#include "ffmpeg/hwaccel.hpp"
#include "ffmpeg/setup.hpp"
#include "media_server/server.hpp"
#include "platform/file_replace.hpp"
#include "proxy/states.hpp"

// Video export, clips, preview frames and shot detection. The commands that take raw bytes
// refuse a JSON body with their own text; the long jobs run on the blocking pool.

namespace velmiran {
namespace {

std::filesystem::path data_folder(shell::App& app) {
  return app.paths().data;
}

// Relaxed order is enough because the flag publishes no other data; a reader needs only to see the
// raised value at some later check.
void raise(const SharedFlag& flag) {
  flag->store(true, std::memory_order_relaxed);
}

// Only asks for the stop: it returns at once and does not wait for the detection to end.
void cancel_shot_detection(ShotDetectionState& state) {
  raise(state.cancel);
}

void cancel_video_clip_extract(VideoClipState& state) {
  raise(state.cancel);
}

Result<Nothing> concat_video_chunks(const std::vector<std::string>& chunk_paths,
                                    const std::string& output_path, FfmpegState& ffmpeg_state) {
  // An empty list is refused before ffmpeg is looked up, so this message wins even where no ffmpeg
  // can be found.
  if (chunk_paths.empty()) return "Aucun chunk à concaténer";
  auto ffmpeg = ffmpeg_path(ffmpeg_state);
  if (!ffmpeg.ok()) return ffmpeg.error();
  return concat_chunks(chunk_paths, output_path, ffmpeg.value());
}

// A cloud bundle's picture is read through the relay, taken as its shared owner.
Result<std::vector<double>> detect_shots_command(
    shell::App& app, ShotDetectionState& state, FfmpegState& ffmpeg_state,
    MediaRelay& /*registered*/, MediaServerState& server, const std::string& video, float threshold,
    double duration, const std::optional<std::string>& token, const EventSink& emit) {
  const CloudMediaRelay relay{app.shared_state<MediaRelay>(), server.port};
  // Errors of detect_shots come back as a Result; this catch is for what it throws, so that a
  // standard exception becomes a command error too.
  try {
    return detect_shots(state, ffmpeg_state, {video, threshold, duration}, token, &relay, emit);
  } catch (const std::exception& error) {
    return CommandError(std::string("join wait: ") + error.what());
  }
}

Result<EncoderAvailability> detect_video_encoders_command(FfmpegState& ffmpeg_state) {
  return detect_video_encoders(ffmpeg_state, DetectionPolling{});
}

Result<std::optional<std::string>> run_video_clip_extract_command(
    VideoClipState& state, FfmpegState& ffmpeg_state, HwAccelState& hw, const VideoClipArgs& args,
    const std::filesystem::path& data, const EventSink& emit) {
  return run_video_clip_extract(state, data, ffmpeg_state, hwaccel_current(hw), args, emit);
}

// Takes source_is_hdr on its own because PreviewFrameArgs has no such field, unlike VideoClipArgs,
// which carries it inside.
Result<std::string> video_preview_frame_command(FfmpegState& ffmpeg_state,
                                                const PreviewFrameArgs& args, bool source_is_hdr) {
  // The path is tested first, so a missing file is named in the error instead of surfacing as an
  // ffmpeg failure.
  if (!names_regular_file(args.src_path))
    return CommandError("fichier introuvable: " + args.src_path);
  auto ffmpeg = ffmpeg_path(ffmpeg_state);
  if (!ffmpeg.ok()) return ffmpeg.error();
  return video_preview_frame(ffmpeg.value(), ffmpeg_has_zscale(ffmpeg_state), args, source_is_hdr);
}

// The command's parameter order differs from the helper's, which wants the data folder first; the
// project id and file name are both strings, so a swap would compile.
Result<bool> delete_clip_file(const std::string& project_id, const std::string& filename,
                              const std::filesystem::path& data) {
  return delete_project_clip_file(data, project_id, filename);
}

Result<Nothing> delete_clips(const std::string& project_id, const std::filesystem::path& data) {
  return delete_project_clips(data, project_id);
}

}  // namespace

CommandTable video_export_commands() {
  // Within a row the sources follow the order of the function's parameters: append_band_tile takes
  // state then body, init_band_data metadata then state. The names given to arg are keys in the
  // caller's JSON, so renaming one breaks the caller though this still compiles. The array is
  // static so that the returned table can refer to it after this function ends; it is built once,
  // at the first call.
  static const Command commands[] = {
      command("append_band_tile", Runs::task, append_band_tile, state<ExportState>("state"),
              raw_body("Données binaires de tuile attendues")),
      command("cancel_shot_detection", Runs::main_thread, cancel_shot_detection,
              state<ShotDetectionState>("state")),
      command("cancel_video_clip_extract", Runs::task, cancel_video_clip_extract,
              state<VideoClipState>("state")),
      command("cancel_video_export", Runs::task, cancel_video_export, state<ExportState>("state")),
      command("cleanup_chunk_dir", Runs::task, cleanup_chunk_dir, arg<std::string>("dir")),
      command("concat_video_chunks", Runs::task_then_pool, concat_video_chunks,
              arg<std::vector<std::string>>("chunkPaths"), arg<std::string>("outputPath"),
              state<FfmpegState>("ffmpegState")),
      command("delete_project_clip_file", Runs::task, delete_clip_file,
              arg<std::string>("projectId"), arg<std::string>("filename"), from_app<data_folder>()),
      command("delete_project_clips", Runs::task, delete_clips, arg<std::string>("projectId"),
              from_app<data_folder>()),
      command("detect_shots", Runs::task_then_pool, detect_shots_command, the_app(),
              state<ShotDetectionState>("state"), state<FfmpegState>("ffmpegState"),
              state<MediaRelay>("relay"), state<MediaServerState>("server"),
              arg<std::string>("videoPath"), arg<float>("threshold"),
              arg<double>("durationSeconds"), optional_arg<std::string>("bearerToken"),
              event_sink()),
      command("detect_video_encoders", Runs::task_then_pool, detect_video_encoders_command,
              state<FfmpegState>("ffmpegState")),
      command("init_band_data", Runs::task, init_band_data, arg<BandMetadata>("metadata"),
              state<ExportState>("state")),
      command("prepare_chunk_dir", Runs::task, prepare_chunk_dir, arg<std::uint32_t>("chunkCount")),
      command("run_video_clip_extract", Runs::task_then_pool, run_video_clip_extract_command,
              state<VideoClipState>("state"), state<FfmpegState>("ffmpegState"),
              state<HwAccelState>("hw"), arg<VideoClipArgs>("args"), from_app<data_folder>(),
              event_sink()),
      command("run_video_export", Runs::task_then_pool, run_video_export,
              state<ExportState>("state"), state<FfmpegState>("ffmpegState"), event_sink()),
      command("set_band_sidebar", Runs::task, set_band_sidebar, state<ExportState>("state"),
              raw_body("Données binaires sidebar attendues")),
      command("set_export_watermark", Runs::task, set_export_watermark, state<ExportState>("state"),
              raw_body("Données binaires filigrane attendues")),
      command("start_video_export", Runs::task, start_video_export, arg<ExportConfig>("config"),
              state<ExportState>("state")),
      command("video_preview_frame", Runs::task_then_pool, video_preview_frame_command,
              state<FfmpegState>("ffmpegState"), arg<PreviewFrameArgs>("args"),
              arg<bool>("sourceIsHdr")),
  };
  return {"video export", commands, join_failure};
}

}  // namespace velmiran
