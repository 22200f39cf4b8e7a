#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/video_export.hpp"
#include "ffmpeg/arguments.hpp"

// The FFmpeg texts of the video export: the band and video filter graphs, the audio mix, the
// encoder options and the input options. Pure functions of the export's settings.
namespace velmiran {

using Arguments = std::vector<std::string>;

// `value` in fixed notation with `decimals` decimals ("%.3f").
std::string fixed(double value, int decimals);

// Values derived once per render.
struct RenderTiming {
  double pre_seek;   // input seek, at most 30 s before the in point, to the millisecond
  double remaining;  // what the filters still skip after the input seek
  double duration;   // totalFrames ÷ fps
};
RenderTiming render_timing(const ExportConfig& config);

// The band after any downscale, as the graphs read it.
struct BandLayout {
  std::uint32_t height;
  std::uint32_t viewport_width;
  std::uint32_t sidebar_width;
  std::uint32_t playhead_width;
  double pixels_per_second;
  double playhead_ratio;
  std::uint32_t range_start;
  std::uint32_t strip_width;
  Rgb playhead_color;
};
BandLayout band_layout(const BandData& band);

// The first "-filter_complex": the strip repeated, cropped to a scrolling window → [band].
std::string band_graph(const ExportConfig& config, const BandLayout& band);

// The second "-filter_complex" before the audio chains: background, video, sidebar, band,
// playhead and watermark → [out] and [preview].
std::string video_graph(const ExportConfig& config, const BandLayout& band, double remaining,
                        bool has_sidebar, bool watermark_input, bool zscale);

// What the audio settings add to the command.
struct AudioMix {
  Arguments inputs;                 // "-ss in -i stem" per stem
  std::vector<std::string> chains;  // joined to the video graph with ';'
  Arguments output;                 // the audio output options (may be empty)
};
std::string original_audio_filter(double in_point, double pre_seek, double volume);
AudioMix build_audio_mix(const ExportConfig& config, double pre_seek,
                         std::uint32_t first_stem_input);

// The hardware decoder options of an encoder family ("qsv" needs the source's codec name).
Arguments hwaccel_decode_args(const std::string& family, const std::string& codec);
// The video encoder options of a family.
Arguments video_encoder_args(const std::string& family, const std::string& quality,
                             std::optional<std::uint32_t> bitrate_kbps, std::uint32_t width,
                             std::uint32_t height, std::uint32_t fps);

// The arguments as the log shows them: ["a", "b", …].
std::string quoted_list(const Arguments& arguments);

}  // namespace velmiran
