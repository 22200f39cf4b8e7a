/*
 * Exports the dubbed video with one FFmpeg command that cuts the span, mixes the sound, encodes
 * and writes preview frames. The encoder arguments are chosen first, because hardware decoding is
 * picked from the encoder name in them; `dub_video_args` then joins both with the inputs and
 * filter graphs. The source is opened some way before the span, and the graphs cut the exact span
 * relative to that point. Copy mode passes the picture through, with neither video graph nor
 * previews. The run and the move into place are those of the audio export.
 */
#include "export/dub_video.hpp"

#include <algorithm>
#include <cmath>

#include "export/dub_run.hpp"
#include "export/export_graph.hpp"
#include "export/video_render.hpp"
#include "ffmpeg/arguments.hpp"
#include "ffmpeg/media_input.hpp"
#include "log/utf8.hpp"
#include "platform/uuid_v7.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;

const std::string to_48k_stereo = "aformat=sample_rates=48000:channel_layouts=stereo";
const std::string loudnorm_filter = "loudnorm=I=-14:TP=-1.5:LRA=11,";
const Arguments voice_input = {"-f",         "f32le",  "-ar", "48000",
                               "-ch_layout", "stereo", "-i",  "pipe:0"};

// Software encoders use the CRF, where lower means better quality; hardware ones get a bitrate
// computed from the bits per pixel.
struct QualityColumn {
  const char* h264_crf;
  const char* hevc_crf;
  double h264_bits_per_pixel;
  double hevc_bits_per_pixel;
};

QualityColumn quality_column(const std::string& quality) {
  if (quality == "low") return {"28", "28", 0.06, 0.045};
  if (quality == "medium") return {"23", "25", 0.10, 0.07};
  if (quality == "ultra") return {"14", "18", 0.20, 0.14};
  // "high" and unknown names both land here.
  return {"18", "21", 0.15, 0.10};
}

// 1920×1080 at 30 fps and 0.15 bits per pixel gives 9331k; 640×360 at 25 fps would give 864 and is
// raised to 2000k. NaN is tested apart because `std::max(fps, 1.0)` would return it. Widening
// `height` to double first keeps the product from overflowing 32 bits.
std::string hardware_kbps(std::uint32_t width, std::uint32_t height, double fps,
                          double bits_per_pixel) {
  const double frames = std::isnan(fps) ? 1.0 : std::max(fps, 1.0);
  const double kbps = std::max(
      std::round(frames * (static_cast<double>(height) * width) * bits_per_pixel / 1000.0), 2000.0);
  return std::to_string(static_cast<std::uint64_t>(kbps)) + "k";
}

// Unlike `hevc_args`, this always yields an encoder, with libx264 as the last resort.
Arguments h264_args(const EncoderAvailability& encoders, const std::string& kbps,
                    const QualityColumn& column) {
  if (encoders.videotoolbox) return {"-c:v", "h264_videotoolbox", "-b:v", kbps};
  if (encoders.nvenc) return {"-c:v", "h264_nvenc", "-rc", "vbr", "-b:v", kbps, "-preset", "p4"};
  return {"-c:v", "libx264", "-crf", column.h264_crf, "-preset", "medium", "-pix_fmt", "yuv420p"};
}

// Hardware encoders are tried before libx265, and an empty result sends the caller to H.264. The
// `hvc1` tag is there because some players refuse HEVC in MP4 under another tag.
std::optional<Arguments> hevc_args(const EncoderAvailability& encoders, const std::string& kbps,
                                   const QualityColumn& column) {
  if (encoders.videotoolbox_hevc) {
    return Arguments{"-c:v", "hevc_videotoolbox", "-b:v", kbps, "-tag:v", "hvc1"};
  }
  if (encoders.nvenc_hevc) {
    return Arguments{"-c:v", "hevc_nvenc", "-rc", "vbr",    "-b:v",
                     kbps,   "-preset",    "p5",  "-tag:v", "hvc1"};
  }
  if (encoders.amf_hevc) {
    return Arguments{"-c:v", "hevc_amf", "-rc", "vbr_peak", "-b:v", kbps, "-tag:v", "hvc1"};
  }
  if (encoders.qsv_hevc) return Arguments{"-c:v", "hevc_qsv", "-b:v", kbps, "-tag:v", "hvc1"};
  if (encoders.software_hevc) {
    return Arguments{"-c:v",    "libx265", "-crf",   column.hevc_crf,
                     "-preset", "medium",  "-tag:v", "hvc1"};
  }
  return std::nullopt;
}

// The span of the source that is exported, and where the source is opened.
struct Span {
  double start;
  double end;
  double seek;
};

// With a margin of 30, a start of 95.5 opens the source at 65.5, and a start of 12 opens it at 0.
// A NaN or negative start counts as 0. The seek is rounded to the millisecond so that offsets
// computed from it agree with the three decimals FFmpeg is given.
Span span_of(const DubVideoExportConfig& config, bool copy, double seek_margin) {
  double start = 0;
  if (config.start_sec && !std::isnan(*config.start_sec)) start = std::max(*config.start_sec, 0.0);
  const double seek = copy ? 0 : std::round(std::max(start - seek_margin, 0.0) * 1000.0) / 1000.0;
  return {start, start + config.duration_sec, seek};
}

// A copied stream can be cut only at keyframes, so a given start, even 0, rules copying out.
bool copy_mode(const DubVideoExportConfig& config) {
  return config.codec == "copy" && !config.start_sec;
}

// The labels rely on the input order of `dub_video_args`: the source is input 0, then comes the
// stem if there is one, then the voices. An empty string means that there is no audio to map.
std::string audio_graph(const DubVideoExportConfig& config, const Span& span) {
  const std::string loudness = config.loudnorm ? loudnorm_filter : "";
  if (config.audio_scope == "none") return "";
  if (config.audio_scope == "voices") {
    return "[1:a]" + to_48k_stereo + ",asetpts=PTS-STARTPTS," + loudness + to_48k_stereo + "[aout]";
  }
  const bool stem = config.base_stem_path.has_value();
  const std::string base_label =
      stem ? "[1:a]" : "[0:a:" + std::to_string(config.base_audio_index.value_or(0)) + "]";
  // The stem is opened from its beginning and the source at `seek`. For a start of 95.5 and a seek
  // of 65.5, the stem is cut from 95.5 and the source track from 30.
  const double from = stem ? span.start : span.start - span.seek;
  const double to = stem ? span.end : span.end - span.seek;
  // Subtracting the cut point, not the first timestamp, keeps the offset of a track that begins
  // late; `first_pts=0` then fills the gap with silence. A track starting 0.4 s into the span thus
  // stays in step with the picture.
  std::string graph = base_label + "atrim=start=" + three_decimals(from) +
                      ":end=" + three_decimals(to) + ",asetpts=PTS-" + three_decimals(from) +
                      "/TB,aresample=48000:first_pts=0[dbase_range];";
  if (config.takes.empty()) {
    return graph + "[dbase_range]" + to_48k_stereo + ",asetpts=PTS-STARTPTS," + loudness +
           to_48k_stereo + "[aout]";
  }
  return graph + "[dbase_range]" + to_48k_stereo + ",asetpts=PTS-STARTPTS[dbase];" +
         (stem ? "[2:a]" : "[1:a]") + to_48k_stereo +
         "[dvoices];[dbase][dvoices]amix=inputs=2:duration=first:dropout_transition=0:"
         "normalize=0," +
         loudness + to_48k_stereo + "[aout]";
}

// Cuts the picture at the same point as the source audio, then splits it: one branch goes to the
// encoder, the other gives three small frames per second. Height `-2` keeps the aspect ratio with
// an even number.
std::string video_graph(const Span& span) {
  const std::string from = three_decimals(span.start - span.seek);
  return "[0:v:0]trim=start=" + from + ":end=" + three_decimals(span.end - span.seek) +
         ",setpts=PTS-" + from + "/TB,split=2[venc][vprevin];[vprevin]fps=3,scale=480:-2[vprev]";
}

void append(Arguments& to, const Arguments& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

Arguments dub_video_encoder_args(const EncoderAvailability& encoders, std::uint32_t width,
                                 std::uint32_t height, double fps, const std::string& quality,
                                 const std::string& codec,
                                 std::optional<std::uint32_t> bitrate_kbps) {
  if (codec == "copy") return {"-c:v", "copy"};
  const auto column = quality_column(quality);
  const auto h264_kbps = hardware_kbps(width, height, fps, column.h264_bits_per_pixel);
  const auto hevc_kbps = hardware_kbps(width, height, fps, column.hevc_bits_per_pixel);
  std::optional<Arguments> chosen;
  // Any codec other than "h264" tries HEVC first, "auto" included.
  if (codec != "h264") chosen = hevc_args(encoders, hevc_kbps, column);
  if (!chosen) chosen = h264_args(encoders, h264_kbps, column);
  auto args = std::move(*chosen);
  // A requested bitrate replaces the computed one. For a software encoder it takes the place of
  // the CRF: with 8000, `-crf 18` becomes `-b:v 8000k`. A bitrate of 0 counts as not given.
  if (bitrate_kbps && *bitrate_kbps != 0) {
    const auto bitrate = std::find(args.begin(), args.end(), "-b:v");
    const auto crf = std::find(args.begin(), args.end(), "-crf");
    if (bitrate != args.end()) {
      *(bitrate + 1) = std::to_string(*bitrate_kbps) + "k";
    } else if (crf != args.end()) {
      *crf = "-b:v";
      *(crf + 1) = std::to_string(*bitrate_kbps) + "k";
    }
  }
  return args;
}

// Relies on encoder lists starting with `-c:v` and the encoder's name, so index 1 is that name.
// Software encoders and "copy" match no family and get no hardware decoding.
Arguments dub_hwaccel_args(const Arguments& encoder_args, const std::string& codec_name) {
  if (encoder_args.size() < 2) return {};
  for (const auto* family : {"videotoolbox", "nvenc", "qsv", "amf"}) {
    if (encoder_args[1].find(family) != std::string::npos) {
      return hwaccel_decode_args(family, codec_name);
    }
  }
  return {};
}

Arguments dub_video_args(const DubVideoExportConfig& config, const Arguments& encoder_args,
                         const Arguments& hwaccel_args, const fs::path& preview_dir,
                         double seek_margin) {
  const bool copy = copy_mode(config);
  const auto span = span_of(config, copy, seek_margin);
  Arguments args = {"-y"};
  // Decoding and seek options act on the input that follows them, so they must come before the
  // source's `-i`.
  append(args, hwaccel_args);
  append(args, seek_args(span.seek));
  append(args, {"-i", ffmpeg_file_input(config.source_path)});
  if (config.audio_scope == "voices") {
    append(args, voice_input);
  } else if (config.audio_scope != "none") {
    if (config.base_stem_path) append(args, {"-i", ffmpeg_file_input(*config.base_stem_path)});
    if (!config.takes.empty()) append(args, voice_input);
  }
  std::string graph = audio_graph(config, span);
  // The separator is added only after an audio graph. A copy without sound has no graph at all,
  // and `-filter_complex` is then left out.
  if (!copy) graph += (graph.empty() ? "" : ";") + video_graph(span);
  if (!graph.empty()) append(args, {"-filter_complex", graph});
  append(args, {"-map", copy ? "0:v:0" : "[venc]"});
  if (config.audio_scope != "none") append(args, {"-map", "[aout]"});
  append(args, encoder_args);
  if (config.audio_scope == "none") {
    args.push_back("-an");
  } else {
    const auto kbps = std::clamp<std::uint32_t>(config.audio_bitrate_kbps.value_or(256), 64, 320);
    append(args, {"-c:a", "aac", "-b:a", std::to_string(kbps) + "k"});
  }
  append(args, {"-movflags", "+faststart", config.out_path});
  // The frames are a second output: options after the first output path belong to the next one, so
  // this block has to stay last. In copy mode `[vprev]` does not exist.
  if (!copy) {
    append(args, {"-map", "[vprev]", "-q:v", "6", "-f", "image2",
                  log::decode_utf8_lossy((preview_dir / "p-%06d.jpg").string())});
  }
  return args;
}

fs::path dub_preview_root(const shell::App& app) {
  return app.paths().cache / "dub-export-preview";
}

Result<Nothing> export_dub_video(const fs::path& preview_root, FfmpegState& ffmpeg_state,
                                 DubVideoExportConfig config, const EventSink& emit) {
  auto ffmpeg = ffmpeg_path(ffmpeg_state);
  if (!ffmpeg.ok()) return ffmpeg.error();
  if (config.takes.empty() && config.audio_scope != "none") return "aucune prise à exporter";
  for (const auto& path : {std::optional(config.source_path), config.base_stem_path}) {
    if (!path) continue;
    if (auto local = check_local_media(*path); !local.ok()) return local.error();
  }
  const auto encoders = detect_encoders_cached(ffmpeg.value());
  // A copy with a start time is encoded as H.264 instead, in line with `copy_mode`.
  const std::string codec = config.codec == "copy" && config.start_sec ? "h264" : config.codec;
  const auto encoder_args =
      dub_video_encoder_args(encoders, config.width, config.height, config.fps, config.quality,
                             codec, config.video_bitrate_kbps);
  Arguments hwaccel_args;
  if (codec != "copy") {
    std::string codec_name;
    // The source codec is probed only for a QSV encoder; for the others `codec_name` stays empty.
    if (encoder_args.size() >= 2 && encoder_args[1].ends_with("_qsv")) {
      auto ffprobe = ffprobe_path(ffmpeg_state);
      if (!ffprobe.ok()) return ffprobe.error();
      auto probed = probe_qsv_source_codec(ffprobe.value(), config.source_path);
      if (!probed.ok()) return probed.error();
      codec_name = probed.value();
    }
    hwaccel_args = dub_hwaccel_args(encoder_args, codec_name);
  }
  // A folder of its own per export, so that concurrent exports never share their frames.
  const auto preview_dir = preview_root / new_uuid_v7();
  std::error_code error;
  fs::create_directories(preview_dir, error);
  if (error) return "preview dir: " + error.message();
  // Removes the frames on every return from here on. Being declared before the ticket and the
  // watcher, it is destroyed after them, and a failed removal does not change the export's result.
  const struct FolderRemoval {
    fs::path folder;
    ~FolderRemoval() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } removal{preview_dir};

  auto output = create_dub_temp_output(config.out_path, ExportKind::video);
  if (!output.ok()) return output.error();
  config.codec = codec;
  auto args = dub_video_args(config, encoder_args, hwaccel_args, preview_dir, 30);
  DubRunTicket ticket;
  Result<Nothing> ran = Nothing{};
  {
    // The enclosing block ends the watcher once FFmpeg is done, before the move into place and
    // before the folder is removed.
    const PreviewWatcher watcher(preview_dir, lowered_flag(), emit, dub_export_previews);
    std::optional<VoiceMixPlan> plan;
    // Without sound the plan stays empty, so `run_dub_ffmpeg` opens no pipe and starts no mixer.
    if (config.audio_scope != "none")
      plan = build_voice_mix_plan(config.takes, config.duration_sec);
    ran = run_dub_ffmpeg(
        ticket.run(),
        {ffmpeg.value(), std::move(args), std::move(plan), "video", config.duration_sec}, emit);
  }
  if (!ran.ok()) return ran;
  return persist_dub_output(std::move(output.value()), ticket.run());
}

}  // namespace velmiran
