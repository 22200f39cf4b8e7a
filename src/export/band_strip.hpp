#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "commands/result.hpp"
#include "platform/unique_fd.hpp"
#include "shell/json.hpp"

// The band strip of a video export: one raw RGBA image (H rows × W columns, no header) in a
// file of the export's temporary folder, written through a shared memory mapping.
namespace velmiran {

// A colour of the band, 8 bits per channel.
struct Rgb {
  std::uint8_t r;
  std::uint8_t g;
  std::uint8_t b;
};

// The argument `metadata` of `init_band_data`: the layout of the band strip, in strip pixels
// (already multiplied by the strip density) unless said otherwise.
struct BandMetadata {
  std::uint32_t band_height;  // rows of the strip
  std::uint32_t viewport_width;
  std::uint32_t sidebar_width;  // 0: no sidebar
  double pixels_per_second;
  double playhead_ratio;  // 0 … 1 of sidebar + viewport
  Rgb playhead_color;
  std::uint32_t playhead_width;  // pixels, not multiplied by the density
  Rgb background_color;
  std::uint32_t range_start;  // first band column of the exported stretch
  std::uint32_t range_end;    // band column just after it
};

// A writable shared mapping of a whole file, released (not flushed) with the object.
class StripMapping {
 public:
  StripMapping() = default;
  StripMapping(std::uint8_t* base, std::size_t length) : base_(base), length_(length) {}
  StripMapping(StripMapping&& other) noexcept;
  StripMapping& operator=(StripMapping&& other) noexcept;
  StripMapping(const StripMapping&) = delete;
  ~StripMapping();

  std::uint8_t* data() const { return base_; }
  std::size_t size() const { return length_; }
  bool mapped() const { return base_ != nullptr; }
  void release();

 private:
  std::uint8_t* base_ = nullptr;
  std::size_t length_ = 0;
};

// Where the strip's columns go: `pad_left` background columns, the exported stretch, then the
// right margin up to `width`.
struct BandGeometry {
  std::uint32_t pad_left;
  std::uint32_t width;
  std::uint64_t bytes;  // H × W × 4
};

// The geometry of `metadata`; "Métadonnées de bande invalides" for a zero height, an empty
// stretch, or widths whose sums do not fit 32 bits; "Largeur de bande nulle" for W = 0.
Result<BandGeometry> band_geometry(const BandMetadata& metadata);

// The band strip of the started export. Owns its mapping; the folder is removed only by the
// explicit steps of the export (never by this object going away).
struct BandData {
  StripMapping mapping;
  std::filesystem::path temp_dir;
  std::filesystem::path strip_path;
  std::optional<std::filesystem::path> sidebar_path;
  std::optional<std::filesystem::path> watermark_path;
  BandMetadata metadata;  // the downscale rescales its speed and range
  std::uint32_t strip_width;
  std::uint32_t pad_left;
};

// Creates "velmiran-export-{ms}-XXXXXX" in the private temporary root with the strip file, sized
// and mapped, its margins filled with the background colour (alpha 255). Removes the folder on
// any failure after it was made.
Result<BandData> create_band_strip(const BandMetadata& metadata);

// Copies a tile body (u32 LE start_x, u32 LE width, H × width × 4 pixel bytes) into the strip.
Result<Nothing> copy_band_tile(BandData& band, std::span<const std::uint8_t> body);

// The widest strip FFmpeg accepts for a band `height` rows high.
std::uint32_t strip_width_limit(std::uint32_t height);

using DownscaleProgressSink = std::function<void(std::uint32_t rows_done, std::uint32_t total)>;

// Shrinks a strip wider than `strip_width_limit` in place, averaging whole source columns, and
// rescales the speed and range to keep the scrolling's timing.
Result<Nothing> downscale_band_strip(BandData& band, const DownscaleProgressSink& progress);

// Flushes and releases the mapping and cuts the file to H × W × 4 bytes.
Result<Nothing> finish_band_strip(BandData& band);

// Writes an 8-bit RGBA PNG of `width` × `height` from the first width × height × 4 bytes.
Result<Nothing> write_sidebar_png(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                  std::uint32_t height, const std::filesystem::path& destination);

}  // namespace velmiran
