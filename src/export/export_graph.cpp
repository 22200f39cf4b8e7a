/*
 * Turns the export settings into the filter graphs and option lists of one FFmpeg command, without
 * keeping state between calls. The in point is first split into an input seek and a remainder that
 * the filters skip. The band graph then produces the label [band], which the video graph overlays
 * on the picture, so the two texts belong in the same command. Input numbers are fixed by
 * position: 0 is the source, 1 the strip, 2 the sidebar if there is one, then the watermark, while
 * the audio stems start at a number given by the caller.
 */
#include "export/export_graph.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "ffmpeg/media_input.hpp"

namespace velmiran {
namespace {

constexpr double u32_top = std::numeric_limits<std::uint32_t>::max();

std::uint32_t round_u32(double value) {
  const double rounded = std::round(value);
  // Written as a negation so that NaN gives 0 too, like negative values. Large values stop at the
  // 32-bit maximum, because casting an out-of-range double is undefined.
  if (!(rounded > 0)) return 0;
  return rounded >= u32_top ? std::numeric_limits<std::uint32_t>::max()
                            : static_cast<std::uint32_t>(rounded);
}

std::string hex_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x%02x%02x", r, g, b);
  return text;
}

std::string str(std::uint64_t value) {
  return std::to_string(value);
}

// A factor within 0.001 of 1 counts as unscaled, which leaves the scale filter out of the graph.
bool scaled(double s) {
  return std::abs(s - 1.0) > 0.001;
}

// Clears the lowest bit, so 1081 becomes 1080. The 4:2:0 output stores colour for blocks of two by
// two pixels and needs even sizes.
std::uint32_t even_floor(std::uint32_t value) {
  return value & ~1u;
}

// The crop of the scaled picture along one axis: its size and offset.
std::pair<std::uint32_t, std::uint32_t> crop_axis(std::uint32_t drawn,
                                                  std::optional<std::uint32_t> size,
                                                  std::optional<std::uint32_t> offset) {
  const std::uint32_t wanted = size.value_or(drawn);
  // The kept size is even, at least 2 and no more than the drawn size unless that is below 2. With
  // 1080 drawn, a size of 601 and an offset of 501, 600 pixels are kept and the offset 500 is
  // pulled back to 480, the room left.
  const std::uint32_t kept = wanted < 2 ? 2 : std::min(even_floor(wanted), std::max(drawn, 2u));
  std::uint32_t at = 0;
  if (offset) {
    // Signed arithmetic, since the kept minimum of 2 can exceed a drawn size of 0 and make the
    // room negative.
    const std::int64_t room = static_cast<std::int64_t>(drawn) - kept;
    at = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(even_floor(*offset), 0, std::max<std::int64_t>(room, 0)));
  }
  return {kept, at};
}

// Each text starts with a comma, so it can be appended straight after another filter. With zscale
// the PQ picture is made linear, tone-mapped in floating point and converted to BT.709; without
// it, setparams only relabels the colours and leaves the pixel values unconverted.
std::string hdr_text(bool hdr, bool zscale) {
  if (!hdr) return "";
  if (zscale) {
    return ",zscale=t=linear:npl=203:matrixin=bt2020nc:primariesin=bt2020:transferin=smpte2084,"
           "format=gbrpf32le,tonemap=hable:desat=0,zscale=t=bt709:m=bt709:p=bt709,format=yuv420p";
  }
  return ",setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709,format=yuv420p";
}

// Repeats the single frame of a still image at the output rate. The resulting stream has no end of
// its own.
std::string loop_input(std::uint32_t index, std::uint32_t fps) {
  return "[" + str(index) + ":v]loop=loop=-1:size=1:start=0,fps=" + str(fps);
}

constexpr const char* preview_branch =
    "[outsrc]split=2[out][prebr];[prebr]fps=1,scale=1920:-1:flags=bicubic[preview]";

const Arguments aac_output = {"-c:a", "aac", "-b:a", "192k", "-ac", "2", "-ar", "48000"};

}  // namespace

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

RenderTiming render_timing(const ExportConfig& config) {
  // An in point of 95.5 s gives a seek of 65.5 and a remainder of 30; one of 12 s gives 0 and 12.
  // Seek and remainder add up to the in point, so whoever applies the first must also apply the
  // second.
  const double pre_seek = std::round(std::max(config.in_point - 30.0, 0.0) * 1000.0) / 1000.0;
  return {pre_seek, std::max(config.in_point - pre_seek, 0.0),
          static_cast<double>(config.total_frames) / static_cast<double>(config.fps)};
}

BandLayout band_layout(const BandData& band) {
  const auto& m = band.metadata;
  return {m.band_height,    m.viewport_width,    m.sidebar_width,
          m.playhead_width, m.pixels_per_second, m.playhead_ratio,
          m.range_start,    band.strip_width,    m.playhead_color};
}

std::string band_graph(const ExportConfig& config, const BandLayout& band) {
  const double s = config.band_scale_y;
  const std::uint32_t vw = band.viewport_width;
  const std::uint32_t sw_strip = band.strip_width;
  // The furthest the window can travel: a strip of 5000 pixels and a viewport of 1920 give 3080.
  // Zero means there is nothing to scroll.
  const std::uint32_t max_x = sw_strip > vw ? sw_strip - vw : 0;
  std::string window;
  if (max_x > 0) {
    // Where the in point lies within the strip. At 100 pixels per second, 10 s with a range start
    // of 400 gives 600.
    const double off = std::max(config.in_point * band.pixels_per_second - band.range_start, 0.0);
    // One column more than the viewport, because a shift by part of a pixel blends each column
    // with its right neighbour. The sum is made in 64 bits so that it cannot wrap.
    const std::uint32_t cw = std::min<std::uint64_t>(static_cast<std::uint64_t>(vw) + 1, sw_strip);
    const std::uint32_t fx = sw_strip > cw ? sw_strip - cw : 0;
    const auto position = [&](const std::string& n) {
      // The scroll position at frame n, held between 0 and `max_x`. From an offset of 600 at 100
      // pixels per second and 30 fps, frame 30 is at 700. The commas are escaped because a bare
      // one would end the filter.
      return "max(0\\,min(" + n + "/" + str(config.fps) + "*" + fixed(band.pixels_per_second, 9) +
             "+" + fixed(off, 9) + "\\," + str(max_x) + "))";
    };
    const std::string xn = position("n");
    // The perspective filter counts its output frames from 1 and crop counts from 0, so one is
    // subtracted to make both see the same position.
    const std::string xon = position("(on-1)");
    const std::string crop_x = "min(floor(" + xn + ")\\," + str(fx) + ")";
    // Crop moves by whole pixels and perspective adds the rest: position 700.25 crops at 700 and
    // shifts by 0.25. At the far end, 3080, the crop stops at 3079 and the shift becomes a full 1,
    // which brings the last column into view.
    const std::string fraction = "(" + xon + "-min(floor(" + xon + ")\\," + str(fx) + "))";
    window = "format=rgba,crop=" + str(cw) + ":" + str(band.height) + ":" + crop_x +
             ":0,format=gbrp,perspective=x0=" + fraction + ":x1=W+" + fraction + ":x2=" + fraction +
             ":x3=W+" + fraction + ":sense=source:eval=frame:interpolation=linear,crop=" + str(vw) +
             ":" + str(band.height) + ":0:0";
  } else {
    window = "crop=" + str(vw) + ":" + str(band.height) + ":0:0";
  }
  std::string scale;
  if (scaled(s)) {
    // Scaling follows the scrolling, so the positions above stay in unscaled strip pixels.
    scale = ",scale=" + str(round_u32(vw * s)) + ":" + str(round_u32(band.height * s));
  }
  return "[1:v]loop=loop=-1:size=1:start=0,fps=" + str(config.fps) + "," + window + scale +
         "[band]";
}

std::string video_graph(const ExportConfig& config, const BandLayout& band, double remaining,
                        bool has_sidebar, bool watermark_input, bool zscale) {
  const std::uint32_t width = config.width;
  const std::uint32_t height = config.height;
  const std::uint32_t fps = config.fps;
  const double s = config.band_scale_y;
  const std::string hdr = hdr_text(config.source_is_hdr, zscale);

  std::string graph = "[0:v]";
  // Keeps one second before the in point, so a frame that began earlier is still there to show at
  // time 0. A remainder of 30 trims at 29, and setpts then moves the in point to 0, leaving the
  // spare frames with negative times.
  if (remaining - 1 > 0) graph += "trim=start=" + fixed(remaining - 1, 3) + ",";
  graph += "setpts=PTS-" + fixed(remaining, 6) + "/TB-eq(TB\\,0.001)[rangevideo];";

  std::string video_label = "[rangevideo]";
  if (config.video_bg_blur) {
    // About an eighth of the frame, rounded to an even size of at least 2: 1920 by 1080 gives 240
    // by 136. Blurring and HDR conversion then work on few pixels, and the enlargement softens the
    // result further.
    const std::uint32_t bw = 2 * std::max<std::uint32_t>((width + 15) / 16, 1);
    const std::uint32_t bh2 = 2 * std::max<std::uint32_t>((height + 15) / 16, 1);
    // A filter label can be read only once, so the picture is split for foreground and background.
    graph += "[rangevideo]split=2[vfg][vbg];";
    graph += "[vbg]scale=" + str(width) + ":" + str(height) +
             ":force_original_aspect_ratio=increase,crop=" + str(width) + ":" + str(height) +
             ",scale=" + str(bw) + ":" + str(bh2) + hdr + ",gblur=sigma=4,scale=" + str(width) +
             ":" + str(height) + ":flags=bicubic,fps=" + str(fps) + ":start_time=0[bg];";
    video_label = "[vfg]";
  } else {
    // Unlike the looped stills, the plain background has a set length, that of the exported
    // frames.
    graph += "color=c=0x" + hex_rgb(config.bg_color_r, config.bg_color_g, config.bg_color_b) +
             ":s=" + str(width) + "x" + str(height) + ":r=" + str(fps) +
             ":d=" + fixed(static_cast<double>(config.total_frames) / fps, 3) + "[bg];";
  }

  const std::uint32_t dw = even_floor(config.video_draw_width);
  const std::uint32_t dh = even_floor(config.video_draw_height);
  const auto [cw2, cx] = crop_axis(dw, config.video_crop_width, config.video_crop_x);
  const auto [ch2, cy] = crop_axis(dh, config.video_crop_height, config.video_crop_y);
  graph += video_label + "scale=" + str(dw) + ":" + str(dh) + hdr + ",crop=" + str(cw2) + ":" +
           str(ch2) + ":" + str(cx) + ":" + str(cy) + "[vid]";

  // Negative positions become 0 before the cast, which would otherwise wrap them to huge values.
  const std::string vx = str(static_cast<std::uint32_t>(std::max(config.video_draw_x, 0)));
  const std::string vy = str(static_cast<std::uint32_t>(std::max(config.video_draw_y, 0)));
  const std::string by = str(config.band_y);
  const std::uint32_t bh = round_u32(band.height * s);
  const std::uint32_t bsw = round_u32(band.sidebar_width * s);
  if (has_sidebar) {
    const std::string sidebar_scale = scaled(s) ? ",scale=" + str(bsw) + ":" + str(bh) : "";
    // The sidebar goes at the left edge and the band starts where its scaled width ends, so both
    // use the same `bsw`.
    graph += ";" + loop_input(2, fps) + sidebar_scale + "[sb];[bg][vid]overlay=" + vx + ":" + vy +
             "[bgv];[bgv][sb]overlay=0:" + by + "[bgvs];[bgvs][band]overlay=" + str(bsw) + ":" +
             by + "[comp]";
  } else {
    graph += ";[bg][vid]overlay=" + vx + ":" + vy + "[bgv];[bgv][band]overlay=0:" + by + "[comp]";
  }

  const std::uint32_t pw = std::max<std::uint32_t>(band.playhead_width, 1);
  // The ratio applies to viewport and sidebar together. With 1800 and 120 pixels, a ratio of 0.5
  // and no scaling, the floor is 960, and a playhead 2 wide is drawn at 960. Its width is not
  // scaled with the band.
  const double playhead_floor =
      std::min(std::floor((static_cast<double>(band.viewport_width) + band.sidebar_width) *
                          band.playhead_ratio * s),
               u32_top);
  const std::uint32_t px = round_u32(std::max(0.0, playhead_floor + 1 - pw * 0.5));
  const std::string drawbox =
      "[comp]drawbox=x=" + str(px) + ":y=" + by + ":w=" + str(pw) + ":h=" + str(bh) + ":c=0x" +
      hex_rgb(band.playhead_color.r, band.playhead_color.g, band.playhead_color.b) + "@1:t=fill";
  graph += ";";
  if (watermark_input && config.watermark) {
    const auto& w = *config.watermark;
    // Sizes and positions are percentages of the frame: 20 percent of 1920 is 384 pixels, and the
    // height follows from the image's proportions.
    const std::uint32_t ww = std::max<std::uint32_t>(round_u32(w.width_pct / 100 * width), 1);
    const std::uint32_t wx = round_u32(w.x_pct / 100 * width);
    const std::uint32_t wy = round_u32(height * (w.y_pct / 100));
    const double opacity = std::clamp(w.opacity, 0.0, 1.0);
    // The watermark is laid over the drawn playhead, so it covers everything beneath it. Its input
    // number moves from 2 to 3 when a sidebar is present.
    graph += drawbox + "[withph];" + loop_input(has_sidebar ? 3 : 2, fps) + ",scale=" + str(ww) +
             ":-1,format=rgba,colorchannelmixer=aa=" + fixed(opacity, 3) +
             "[wm];[withph][wm]overlay=" + str(wx) + ":" + str(wy) + ",fps=" + str(fps) +
             ",format=yuv420p[outsrc];";
  } else {
    graph += drawbox + ",fps=" + str(fps) + ",format=yuv420p[outsrc];";
  }
  return graph + preview_branch;
}

std::string original_audio_filter(double in_point, double pre_seek, double volume) {
  // Skips what the input seek left over and restarts the times at 0. `pre_seek` must be the value
  // used for the source's own seek, or sound and picture drift apart.
  const double a = std::max(in_point - pre_seek, 0.0);
  std::string filter;
  if (a > 0) filter = "atrim=start=" + fixed(a, 3) + ",asetpts=PTS-" + fixed(a, 3) + "/TB,";
  return filter + "volume=" + fixed(volume, 3);
}

AudioMix build_audio_mix(const ExportConfig& config, double pre_seek,
                         std::uint32_t first_stem_input) {
  AudioMix mix;
  if (!config.stem_mix) {
    // An empty mix differs from "-an": here no audio option is added at all.
    if (config.audio_track_indices.empty() && !config.audio_fallback_to_first) return mix;
    if (config.video_volume <= 0.0001) {
      mix.output = {"-an"};
      return mix;
    }
    if (config.audio_track_indices.empty()) {
      // The question mark makes the mapping optional, so a source without sound does not fail the
      // export.
      mix.output = {"-map", "0:a:0?"};
    }
    // Every chosen track is mapped as a separate output stream rather than mixed, and the volume
    // filter applies to each.
    for (const auto index : config.audio_track_indices) {
      mix.output.insert(mix.output.end(), {"-map", "0:a:" + str(index) + "?"});
    }
    mix.output.insert(mix.output.end(), {"-af", original_audio_filter(config.in_point, pre_seek,
                                                                      config.video_volume)});
    mix.output.insert(mix.output.end(), aac_output.begin(), aac_output.end());
    return mix;
  }
  const auto& stems = *config.stem_mix;
  for (const auto& stem : stems.stems) {
    // The seek stands before its input, so each stem starts at the in point. The inputs are listed
    // even when the mix turns out silent.
    mix.inputs.insert(mix.inputs.end(),
                      {"-ss", fixed(config.in_point, 3), "-i", ffmpeg_file_input(stem.file_path)});
  }
  if (stems.silent) {
    mix.output = {"-an"};
    return mix;
  }
  std::string labels;
  if (stems.use_original_audio) {
    // Setting the first timestamp to 0 fills a late start with silence, which keeps the original
    // sound aligned with the stems.
    mix.chains.push_back("[0:a]" +
                         original_audio_filter(config.in_point, pre_seek, stems.original_volume) +
                         ",aresample=48000:first_pts=0[s_original]");
    labels += "[s_original]";
  }
  std::uint32_t input = first_stem_input;
  // Stem inputs are numbered consecutively: with a first number of 3, the second stem reads [4:a].
  for (std::size_t i = 0; i < stems.stems.size(); ++i, ++input) {
    const std::string label = "[s_stem" + str(i) + "]";
    mix.chains.push_back("[" + str(input) + ":a]volume=" + fixed(stems.stems[i].volume, 3) +
                         ",asetpts=PTS-STARTPTS" + label);
    labels += label;
  }
  if (mix.chains.empty()) {
    mix.output = {"-an"};
    return mix;
  }
  if (mix.chains.size() == 1) {
    auto& chain = mix.chains.front();
    // A lone source needs no mixer, so its final label is simply replaced by [aout]. The last
    // bracket in the chain opens that label.
    chain = chain.substr(0, chain.rfind('[')) + "[aout]";
  } else {
    // The count is taken before this chain is added, so it equals the number of sources. Without
    // normalisation each source keeps its set volume instead of being lowered as more are mixed.
    mix.chains.push_back(labels + "amix=inputs=" + str(mix.chains.size()) +
                         ":duration=longest:normalize=0[aout]");
  }
  mix.output = {"-map", "[aout]"};
  mix.output.insert(mix.output.end(), aac_output.begin(), aac_output.end());
  return mix;
}

Arguments hwaccel_decode_args(const std::string& family, const std::string& codec) {
  if (family == "videotoolbox") return {"-hwaccel", "videotoolbox"};
  if (family == "nvenc") return {"-hwaccel", "cuda"};
  if (family == "amf") return {"-hwaccel", "d3d11va"};
  // Any other family, "software" included, gets no options and leaves decoding to FFmpeg's
  // default.
  if (family != "qsv") return {};
  // QSV is requested by decoder name, which does not always follow the codec name, as with
  // mpeg2video. A codec not listed gets no option.
  static const std::map<std::string, std::string> decoders = {
      {"h264", "h264_qsv"},   {"hevc", "hevc_qsv"},       {"av1", "av1_qsv"},
      {"vp9", "vp9_qsv"},     {"vp8", "vp8_qsv"},         {"vc1", "vc1_qsv"},
      {"mjpeg", "mjpeg_qsv"}, {"mpeg2video", "mpeg2_qsv"}};
  const auto found = decoders.find(codec);
  if (found == decoders.end()) return {};
  return {"-c:v:0", found->second};
}

Arguments video_encoder_args(const std::string& family, const std::string& quality,
                             std::optional<std::uint32_t> bitrate_kbps, std::uint32_t width,
                             std::uint32_t height, std::uint32_t fps) {
  // Lower numbers mean better quality, so any unrecognised text selects the highest level, 14.
  const std::string q = quality == "high"     ? "18"
                        : quality == "medium" ? "23"
                        : quality == "low"    ? "28"
                                              : "14";
  // A given bitrate replaces the quality setting entirely.
  if (bitrate_kbps) {
    const std::string k = str(*bitrate_kbps) + "k";
    if (family == "amf") return {"-c:v", "h264_amf", "-rc", "vbr_peak", "-b:v", k};
    if (family == "qsv") return {"-c:v", "h264_qsv", "-b:v", k};
    if (family == "nvenc") return {"-c:v", "h264_nvenc", "-rc", "vbr", "-b:v", k, "-preset", "p4"};
    if (family == "videotoolbox") return {"-c:v", "h264_videotoolbox", "-b:v", k};
    return {"-c:v", "libx264", "-b:v", k, "-preset", "medium", "-pix_fmt", "yuv420p"};
  }
  if (family == "amf") return {"-c:v", "h264_amf", "-quality", "balanced", "-qp_i", q};
  if (family == "qsv") return {"-c:v", "h264_qsv", "-global_quality", q};
  if (family == "nvenc") return {"-c:v", "h264_nvenc", "-cq", q, "-preset", "p4"};
  if (family == "videotoolbox") {
    // The bitrate comes from bits per pixel: 1920 by 1080 at 30 fps and "high" gives 9331 kbit/s.
    // Small pictures are raised to 1000.
    const double factor = quality == "low"      ? 0.06
                          : quality == "medium" ? 0.1
                          : quality == "high"   ? 0.15
                                                : 0.2;
    const std::uint32_t v = std::max<std::uint32_t>(
        round_u32(static_cast<double>(fps) * (static_cast<double>(height) * width) * factor / 1000),
        1000);
    return {"-c:v", "h264_videotoolbox", "-b:v", str(v) + "k"};
  }
  return {"-c:v", "libx264", "-crf", q, "-preset", "medium", "-pix_fmt", "yuv420p"};
}

// Quotes inside an argument are not escaped, so the text is for reading and not for running in a
// shell.
std::string quoted_list(const Arguments& arguments) {
  std::string text = "[";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) text += ", ";
    text += "\"" + arguments[i] + "\"";
  }
  return text + "]";
}

}  // namespace velmiran
