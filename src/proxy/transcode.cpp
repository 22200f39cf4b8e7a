/*
 * Builds the FFmpeg command line that turns a source and its stems into H.264 HLS with AAC audio,
 * and starts it as a job. The encoder family and the HDR flag drive three choices that must agree:
 * how frames are decoded, which filter chain scales them and which encoder takes them. The
 * argument list then follows FFmpeg's order of inputs, stream maps, codecs and HLS output.
 */
#include "proxy/transcode.hpp"

#include "ffmpeg/media_input.hpp"
#include "proxy/remux.hpp"

namespace velmiran {
namespace {

// Fills the first "{}" only. The pattern must contain one, since replace throws std::out_of_range
// when find comes back empty-handed.
std::string with_height(std::string_view pattern, std::uint32_t height) {
  std::string text(pattern);
  text.replace(text.find("{}"), 2, std::to_string(height));
  return text;
}

// The order matters: tonemap works on linear light in floating point, so the first zscale makes
// the signal linear and the second brings the result back to BT.709.
constexpr std::string_view zscale_tonemap =
    "zscale=t=linear:npl=203:matrixin=bt2020nc:primariesin=bt2020:transferin=smpte2084,format="
    "gbrpf32le,tonemap=hable:desat=0,zscale=t=bt709:m=bt709:p=bt709,format=yuv420p";
// Only labels the frames; setparams does not convert any pixels.
constexpr std::string_view bt709_tags =
    "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709";
// Never enlarges: with a limit of 720, a 1920x1080 source becomes 1280x720 and a 480-line source
// keeps its height. The -2 keeps the proportions with an even width, which yuv420p needs, and the
// quotes stop the comma from ending the filter.
constexpr std::string_view scale = "scale=-2:'min({},ih)'";

std::string filter_pattern(HwAccel family, bool hdr, bool has_zscale) {
  const std::string scale_text(scale);
  const std::string set = scale_text + "," + std::string(bt709_tags);
  switch (family) {
    case HwAccel::videotoolbox:
      return "scale_vt=w=-2:h=min({}\\,ih):color_matrix=bt709:color_primaries=bt709:color_"
             "transfer=bt709";
    case HwAccel::nvenc:
      if (!hdr) return set;
      if (has_zscale) {
        // Decoded HDR frames sit in GPU memory here. They are scaled there first, then downloaded,
        // because zscale and tonemap work on frames in system memory.
        return "scale_cuda=w=-2:h=min({}\\,ih):format=p010,hwdownload,format=p010le," +
               std::string(zscale_tonemap);
      }
      return "scale_cuda=w=-2:h=min({}\\,ih),hwdownload,format=yuv420p," + std::string(bt709_tags);
    case HwAccel::qsv:
      if (!hdr) return set;
      return "vpp_qsv=w=-2:h=min({}\\,ih):format=nv12:tonemap=1:out_color_primaries=bt709:out_"
             "color_transfer=bt709:out_color_matrix=bt709";
    case HwAccel::amf:
      if (!hdr) return set;
      return has_zscale ? scale_text + "," + std::string(zscale_tonemap) : set + ",format=yuv420p";
    case HwAccel::cpu:
      if (!hdr) return scale_text;
      return has_zscale ? scale_text + "," + std::string(zscale_tonemap) : set;
  }
  return scale_text;
}

// Must match filter_pattern: where this keeps frames on the GPU, the chain there has to begin with
// a filter of the same family. An empty answer means software decoding, which the plain scale
// filter relies on.
std::vector<std::string> hardware_decode_arguments(HwAccel family, bool hdr) {
  if (family == HwAccel::videotoolbox) {
    return {"-hwaccel", "videotoolbox", "-hwaccel_output_format", "videotoolbox_vld"};
  }
  if (family == HwAccel::nvenc && hdr)
    return {"-hwaccel", "cuda", "-hwaccel_output_format", "cuda"};
  if (family == HwAccel::qsv && hdr) return {"-hwaccel", "qsv", "-hwaccel_output_format", "qsv"};
  return {};
}

std::vector<std::string> encoder_arguments(HwAccel family, const std::string& crf,
                                           const std::string& filter) {
  switch (family) {
    case HwAccel::videotoolbox:
      // This family encodes at a fixed bit rate and ignores `crf`; the other branches pass it on
      // under their own quality option.
      return {"-c:v", "h264_videotoolbox", "-b:v", "8M", "-vf", filter};
    case HwAccel::nvenc:
      return {"-c:v", "h264_nvenc", "-preset", "p4",   "-rc",      "vbr",
              "-cq",  crf,          "-vf",     filter, "-pix_fmt", "yuv420p"};
    case HwAccel::qsv:
      return {"-c:v", "h264_qsv", "-preset", "medium",   "-global_quality",
              crf,    "-vf",      filter,    "-pix_fmt", "nv12"};
    case HwAccel::amf:
      return {"-c:v", "h264_amf", "-quality", "balanced", "-rc",  "cqp",      "-qp_i",
              crf,    "-qp_p",    crf,        "-vf",      filter, "-pix_fmt", "yuv420p"};
    case HwAccel::cpu:
      // Leaves the switch for the libx264 arguments below, which thus also serve as the fallback.
      break;
  }
  return {"-c:v", "libx264", "-preset", "medium",   "-crf",
          crf,    "-vf",     filter,    "-pix_fmt", "yuv420p"};
}

}  // namespace

std::string transcode_filter(HwAccel family, bool hdr, bool has_zscale, std::uint32_t max_height) {
  return with_height(filter_pattern(family, hdr, has_zscale), max_height);
}

std::vector<std::string> transcode_arguments(const TranscodeRequest& request) {
  std::vector<std::string> args{"-y"};
  const auto decode = hardware_decode_arguments(request.hwaccel, request.hdr);
  // Placed before the first "-i", so the decode options apply to the source and not to the stem
  // inputs.
  args.insert(args.end(), decode.begin(), decode.end());
  args.insert(args.end(), {"-i", ffmpeg_file_input(request.source)});
  for (const auto& stem : request.stems)
    args.insert(args.end(), {"-i", ffmpeg_file_input(stem.path)});
  args.insert(args.end(), {"-map", "0:v:0"});
  for (std::size_t k = 0; k < request.audio_tracks.size(); ++k) {
    args.insert(args.end(), {"-map", "0:a:" + std::to_string(k)});
  }
  // The source is input 0, so stems count from 1. Two audio tracks and one stem give the maps
  // 0:v:0, 0:a:0, 0:a:1 and 1:a:0.
  for (std::size_t n = 1; n <= request.stems.size(); ++n) {
    args.insert(args.end(), {"-map", std::to_string(n) + ":a:0"});
  }
  const auto encoder = encoder_arguments(
      request.hwaccel, std::to_string(request.crf),
      transcode_filter(request.hwaccel, request.hdr, request.has_zscale, request.max_height));
  args.insert(args.end(), encoder.begin(), encoder.end());
  if (request.audio_tracks.empty() && request.stems.empty()) {
    args.push_back("-an");
  } else {
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "256k", "-ac", "2"});
  }
  // Writes the BT.709 colour description into the H.264 stream itself, and drops the source's
  // global metadata. Both bitstream filters share one "-bsf:v" value, joined by a comma, because a
  // second option would replace the first.
  args.insert(args.end(), {"-map_metadata", "-1", "-bsf:v",
                           "h264_metadata=colour_primaries=1:transfer_characteristics=1:matrix_"
                           "coefficients=1:video_full_range_flag=0," +
                               std::string(timestamp_filter)});
  // Receives tracks and stems in the order of the maps above; changing one order without the other
  // would attach names to the wrong audio.
  const auto output =
      hls_output_arguments(var_stream_map(request.audio_tracks, stem_names(request.stems)));
  args.insert(args.end(), output.begin(), output.end());
  return args;
}

Result<ProxyJob> spawn_transcode(const TranscodeRequest& request, ProgressReader::Report report) {
  return spawn_hls_job(request.ffmpeg, transcode_arguments(request), request.playlist,
                       request.duration_sec, std::move(report));
}

}  // namespace velmiran
