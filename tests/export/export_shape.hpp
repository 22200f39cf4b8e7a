#pragma once

// The video exports that the tests and the benchmarks run, described by their shape: the output
// size, the source drawn at the top, a band of 120 rows at 100 px/s under it, 25 fps, the first
// audio track; and the band tiles that fill its strip. Free of any test framework.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "export/video_export.hpp"

namespace export_shape {

struct ExportShape {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t video_height;  // rows of the source drawn at the top, full width
  std::string encoder;
  std::string quality;
  velmiran::Rgb playhead_color;
  velmiran::Rgb background_color;
  static constexpr std::uint32_t band_height = 120;
  static constexpr double pixels_per_second = 100;
  static constexpr std::uint32_t fps = 25;

  // `seconds` of the source from `in_point`, into `output`.
  velmiran::ExportConfig config(const std::filesystem::path& source,
                                const std::filesystem::path& output, double in_point,
                                double seconds) const {
    velmiran::ExportConfig c{};
    c.video_source_path = source.string();
    c.output_path = output.string();
    c.width = width;
    c.height = height;
    c.fps = fps;
    c.encoder = encoder;
    c.quality = quality;
    c.video_volume = 1.0;
    c.total_frames = static_cast<std::uint32_t>(seconds * fps);
    c.in_point = in_point;
    c.band_height = band_height;
    c.band_y = video_height;
    c.video_draw_width = width;
    c.video_draw_height = video_height;
    c.audio_track_indices = {0};
    c.band_scale_y = 1.0;
    return c;
  }

  // The band over the output's width, its playhead at the middle, for the same stretch.
  velmiran::BandMetadata metadata(double in_point, double seconds) const {
    const auto start = static_cast<std::uint32_t>(in_point * pixels_per_second);
    return {band_height, width,
            0,           pixels_per_second,
            0.5,         playhead_color,
            2,           background_color,
            start,       start + static_cast<std::uint32_t>(seconds * pixels_per_second)};
  }
};

// A tile as the page sends it: its first column and width (32-bit little-endian), then
// `width` × `height` RGBA pixels (`pixels` cut or padded with zeros to that size).
inline std::vector<std::uint8_t> tile_body(std::uint32_t start_x, std::uint32_t width,
                                           std::uint32_t height,
                                           const std::vector<std::uint8_t>& pixels) {
  std::vector<std::uint8_t> body(8);
  for (int i = 0; i < 4; ++i) {
    body[i] = static_cast<std::uint8_t>(start_x >> (8 * i));
    body[4 + i] = static_cast<std::uint8_t>(width >> (8 * i));
  }
  body.insert(body.end(), pixels.begin(),
              pixels.begin() + std::min(pixels.size(), std::size_t{width} * height * 4));
  body.resize(8 + static_cast<std::size_t>(width) * height * 4);
  return body;
}

}  // namespace export_shape
