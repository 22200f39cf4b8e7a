#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/result.hpp"
#include "export/band_strip.hpp"
#include "platform/shared_flag.hpp"
#include "shell/invoke.hpp"

namespace velmiran {

// Placement of the watermark image, in percent of the output frame.
struct WatermarkExportConfig {
  double x_pct;
  double y_pct;
  double width_pct;
  double opacity;  // 0 … 1, clamped by the render
};

// One stem of a stem mix.
struct StemMixEntry {
  std::string file_path;
  double volume;  // linear
};

// Audio made from stems instead of the source's tracks.
struct StemMixConfig {
  std::vector<StemMixEntry> stems;
  bool use_original_audio;  // also mix the source's first audio stream
  double original_volume;   // linear
  bool silent;              // no audio at all; wins over everything else
};

// The argument `config` of `start_video_export`: one band-over-video export. Sizes and positions
// in output pixels.
struct ExportConfig {
  std::string video_source_path;
  std::string output_path;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t fps;
  std::string encoder;  // "auto", "videotoolbox", "nvenc", "amf", "qsv"; anything else: software
  std::string quality;  // "high", "medium", "low"; anything else: the best
  std::optional<std::uint32_t> video_bitrate_kbps;  // none: `quality` decides
  double video_volume;                              // linear gain of the source tracks
  std::uint32_t total_frames;
  double in_point;  // seconds into the source
  std::uint32_t band_height;
  std::uint32_t band_y;
  std::int32_t video_draw_x;  // below 0 counts as 0
  std::int32_t video_draw_y;
  std::uint32_t video_draw_width;
  std::uint32_t video_draw_height;
  std::optional<std::uint32_t> video_crop_x;  // in pixels of the scaled picture; none: 0
  std::optional<std::uint32_t> video_crop_y;
  std::optional<std::uint32_t> video_crop_width;  // none: the scaled width
  std::optional<std::uint32_t> video_crop_height;
  std::uint8_t bg_color_r;
  std::uint8_t bg_color_g;
  std::uint8_t bg_color_b;
  bool video_bg_blur = false;
  std::vector<std::uint32_t> audio_track_indices;  // among the source's audio streams, from 0
  bool audio_fallback_to_first = false;
  bool source_is_hdr = false;
  double band_scale_y = 1.0;  // output pixels per band-strip pixel
  std::optional<StemMixConfig> stem_mix;
  std::optional<WatermarkExportConfig> watermark;
};

// The started export.
struct ExportJob {
  ExportConfig config;
  std::optional<BandData> band;  // set by `init_band_data`
};

// Managed state of the video export: one cancel flag for the process, shared with a running
// render, and the started export until `run_video_export` takes it.
struct ExportState {
  SharedFlag cancel = lowered_flag();
  std::mutex lock;
  std::optional<ExportJob> job;  // guarded by `lock`
  bool rendering = false;        // guarded by `lock`: a render runs; a new start is refused
};

// The commands that prepare an export. Each takes `state.lock` for its own short step only.
// Stores `config` as the started export and lowers the cancel flag; refused while an export is
// started or rendering.
Result<Nothing> start_video_export(ExportConfig config, ExportState& state);
// Makes a new band strip (without the lock), then puts it in the started export in place of an
// earlier one, whose folder is removed.
Result<Nothing> init_band_data(const BandMetadata& metadata, ExportState& state);
Result<Nothing> append_band_tile(ExportState& state, std::span<const std::uint8_t> body);
// Raises the cancel flag, then discards the started export with its folder.
void cancel_video_export(ExportState& state);
Result<Nothing> set_band_sidebar(ExportState& state, std::span<const std::uint8_t> pixels);
Result<Nothing> set_export_watermark(ExportState& state, std::span<const std::uint8_t> image);

}  // namespace velmiran
