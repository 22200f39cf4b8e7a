/*
 * Builds a wide RGBA image in a memory-mapped temporary file. create_band_strip sizes and maps the
 * file and paints the margins; copy_band_tile then fills the middle, tile by tile.
 * downscale_band_strip narrows a strip wider than strip_width_limit and must come after the last
 * tile, because it changes the width and range by which tiles are placed. finish_band_strip comes
 * last: it flushes and unmaps the pixels, then cuts the file to its final size. write_sidebar_png
 * stands apart and encodes a separate pixel buffer as a PNG.
 */
#include "export/band_strip.hpp"

#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/french_system_error.hpp"
#include "platform/private_temp.hpp"

namespace velmiran {
namespace {

using platform::french_system_error;
using platform::UniqueFd;

constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturate_u32(double value) {
  if (!(value > 0)) return 0;
  if (value >= static_cast<double>(u32_max)) return static_cast<std::uint32_t>(u32_max);
  return static_cast<std::uint32_t>(value);
}

// Assembled byte by byte, so neither the alignment of the buffer nor the machine's byte order
// matters: 2C 01 00 00 gives 300.
std::uint32_t read_u32_le(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Paints the columns left and right of the range in opaque background colour. The columns between
// them are left for copy_band_tile.
void fill_margins(const BandData& band, const Rgb& background) {
  const std::uint8_t pixel[4] = {background.r, background.g, background.b, 255};
  const std::uint64_t stretch = band.metadata.range_end - band.metadata.range_start;
  const std::uint64_t right_start = band.pad_left + stretch;
  if (band.pad_left == 0 && right_start >= band.strip_width) return;
  // One margin row, copied into every row.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(band.strip_width) * 4);
  for (std::size_t c = 0; c < band.strip_width; ++c) std::memcpy(&row[c * 4], pixel, 4);
  const std::size_t left_bytes = static_cast<std::size_t>(band.pad_left) * 4;
  // Cannot wrap: band_geometry makes the strip at least pad_left + stretch wide.
  const std::size_t right_bytes = static_cast<std::size_t>(band.strip_width - right_start) * 4;
  for (std::uint32_t r = 0; r < band.metadata.band_height; ++r) {
    auto* line = band.mapping.data() + static_cast<std::size_t>(r) * row.size();
    std::memcpy(line, row.data(), left_bytes);
    std::memcpy(line + right_start * 4, row.data(), right_bytes);
  }
}

}  // namespace

// The source is left with a null base, so only one object ever unmaps the pixels.
StripMapping::StripMapping(StripMapping&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), length_(std::exchange(other.length_, 0)) {}

// Without the self-check, release() would unmap the very strip being assigned.
StripMapping& StripMapping::operator=(StripMapping&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

StripMapping::~StripMapping() {
  release();
}

// Resetting the fields makes a second call harmless, as when the destructor runs after
// finish_band_strip has already released the mapping.
void StripMapping::release() {
  if (base_) ::munmap(base_, length_);
  base_ = nullptr;
  length_ = 0;
}

// Works out the strip's layout: left margin, range, right margin. With a viewport of 1000, a
// sidebar of 200, a ratio of 0.5 and a range of 0 to 5000, the left margin is 1200 * 0.5 - 200 =
// 400 and the width 5000 + 1000 = 6000, which leaves 600 columns on the right. Sums are made in 64
// bits and refused when they exceed 32.
Result<BandGeometry> band_geometry(const BandMetadata& metadata) {
  if (metadata.band_height == 0 || metadata.range_end <= metadata.range_start) {
    return "Métadonnées de bande invalides";
  }
  const std::uint64_t band_width =
      static_cast<std::uint64_t>(metadata.viewport_width) + metadata.sidebar_width;
  if (band_width > u32_max) return "Métadonnées de bande invalides";
  const double p = static_cast<double>(band_width) * metadata.playhead_ratio -
                   static_cast<double>(metadata.sidebar_width);
  const std::uint32_t pad_left = saturate_u32(std::floor(std::max(p, 0.0)));
  const std::uint64_t stretch = metadata.range_end - metadata.range_start;
  // Taking the larger of the two keeps the left margin inside the strip even when it is wider than
  // the viewport.
  const std::uint64_t width = stretch + std::max<std::uint64_t>(metadata.viewport_width, pad_left);
  if (width > u32_max) return "Métadonnées de bande invalides";
  if (width == 0) return "Largeur de bande nulle";
  return BandGeometry{pad_left, static_cast<std::uint32_t>(width),
                      static_cast<std::uint64_t>(metadata.band_height) * width * 4};
}

Result<BandData> create_band_strip(const BandMetadata& metadata) {
  auto geometry = band_geometry(metadata);
  if (!geometry.ok()) return geometry.error();
  const auto& g = geometry.value();
  if (g.bytes > std::numeric_limits<std::size_t>::max() / 2)
    return "Métadonnées de bande invalides";

  auto root = platform::private_temp_dir();
  if (!root.ok()) {
    return "Création du dossier temp impossible: " + root.error().value.get<std::string>();
  }
  auto folder = platform::create_unique_dir(
      root.value(), "velmiran-export-" + std::to_string(platform::unix_millis_now()));
  if (!folder.ok()) {
    return "Création du dossier temp impossible: " + folder.error().value.get<std::string>();
  }
  const auto& temp_dir = folder.value();
  // Once the folder exists, each failure goes through here so that it is not left on disk. After
  // success the folder stays, and its path travels in the band.
  auto failed = [&](std::string text) -> CommandError {
    platform::remove_tree_quietly(temp_dir);
    return text;
  };

  const auto strip_path = temp_dir / "band_strip.rgba";
  UniqueFd file(::open(strip_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file) {
    return failed("Ouverture " + strip_path.string() +
                  " impossible: " + french_system_error(errno));
  }
  // Sets the file's length before mapping it: touching mapped pages beyond the end of a file
  // raises SIGBUS. The new bytes read as zero.
  if (::ftruncate(file.get(), static_cast<off_t>(g.bytes)) != 0) {
    return failed("Allocation de " + std::to_string(g.bytes) +
                  " octets pour band_strip.rgba impossible: " + french_system_error(errno));
  }
  // Shared, so that writes to the pixels reach the file. The mapping stays valid after the
  // descriptor is closed.
  void* base = ::mmap(nullptr, g.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
  if (base == MAP_FAILED) {
    return failed("mmap de band_strip.rgba impossible: " + french_system_error(errno));
  }
  BandData band{StripMapping(static_cast<std::uint8_t*>(base), g.bytes),
                temp_dir,
                strip_path,
                std::nullopt,
                std::nullopt,
                metadata,
                g.width,
                g.pad_left};
  fill_margins(band, metadata.background_color);
  return band;
}

// Body layout: start_x and width as little-endian 32-bit numbers, then the rows, packed without
// padding. The caller must pass at least 8 bytes, as the header is read before any size check.
// start_x counts in the coordinates of the range, not of the strip.
Result<Nothing> copy_band_tile(BandData& band, std::span<const std::uint8_t> body) {
  const std::uint32_t start_x = read_u32_le(body.data());
  const std::uint32_t width = read_u32_le(body.data() + 4);
  const std::uint64_t height = band.metadata.band_height;
  const std::uint64_t row_bytes = static_cast<std::uint64_t>(width) * 4;
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  // Saturates instead of wrapping, so an enormous tile fails the size check rather than passing
  // with a small product. The test for height 0 avoids a division by zero.
  const std::uint64_t needed =
      height != 0 && row_bytes > u64_max / height ? u64_max : row_bytes * height;
  const std::uint64_t available = body.size() - 8;
  if (available < needed) {
    return "Tuile incomplète: " + std::to_string(available) + " octets disponibles, " +
           std::to_string(needed) + " requis";
  }
  const std::uint64_t end =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(start_x) + width, u32_max);
  const auto& m = band.metadata;
  if (start_x < m.range_start || end > m.range_end) {
    return "Tuile hors plage: start_x=" + std::to_string(start_x) +
           " width=" + std::to_string(width) + " range=[" + std::to_string(m.range_start) + ".." +
           std::to_string(m.range_end) + "]";
  }
  // With a range starting at 100 and a left margin of 400, a tile at start_x 150 lands in column
  // 450.
  const std::uint64_t column = static_cast<std::uint64_t>(start_x - m.range_start) + band.pad_left;
  const std::uint64_t stride = static_cast<std::uint64_t>(band.strip_width) * 4;
  const std::uint8_t* source = body.data() + 8;
  for (std::uint64_t r = 0; r < height; ++r) {
    std::memcpy(band.mapping.data() + r * stride + column * 4, source + r * row_bytes, row_bytes);
  }
  return Nothing{};
}

// The widest strip allowed for a height; taller strips get a smaller limit. For height 1000: rows
// = 1128, q = 1903797, d = 237846 and the result is 225953. Where q falls below 1032, d is 0 and
// so is the limit, which downscale_band_strip refuses.
std::uint32_t strip_width_limit(std::uint32_t height) {
  const std::uint64_t rows = static_cast<std::uint64_t>(height) + 128;
  const std::uint64_t q = rows > 2'147'483'647ull ? 0 : 2'147'483'647ull / rows;
  const std::uint64_t d = (q < 1024 ? 0 : q - 1024) / 8;
  return saturate_u32(std::trunc(static_cast<double>(d) * 0.95));
}

// Shrinks the width only, in place, by averaging neighbouring columns; the height is kept. A strip
// within the limit is left untouched, and then no progress is reported.
Result<Nothing> downscale_band_strip(BandData& band, const DownscaleProgressSink& progress) {
  const std::uint32_t height = band.metadata.band_height;
  const std::uint64_t source_width = band.strip_width;
  const std::uint32_t limit = strip_width_limit(height);
  if (source_width <= limit) return Nothing{};
  double target_float = std::floor(static_cast<double>(limit) / static_cast<double>(source_width) *
                                   static_cast<double>(source_width));
  // The floating-point round trip can land just beside the limit, so the target is held between 1
  // and the limit.
  std::uint64_t target = std::max<std::uint32_t>(saturate_u32(target_float), 1);
  target = std::min<std::uint64_t>(target, limit);
  // With a limit of 0 the target is 0 as well; this must return before the loop divides by it.
  if (limit == 0 || height == 0) return "Dimensions cibles invalides pour le downscale";
  if (band.mapping.size() < source_width * height * 4) {
    return "mmap trop petit pour la source du downscale";
  }
  std::uint8_t* pixels = band.mapping.data();
  for (std::uint64_t r = 0; r < height; ++r) {
    const std::uint8_t* source_row = pixels + r * source_width * 4;
    // Target rows are packed at the new width. As the target is never wider than the source, each
    // write lands at or before the pixels just read, so no unread source pixel is overwritten.
    // Going through rows or columns in reverse would break this.
    std::uint8_t* target_row = pixels + r * target * 4;
    for (std::uint64_t j = 0; j < target; ++j) {
      // Each target column averages its own run of source columns, without gaps or overlap. From
      // 10 columns to 4, the runs are 0-1, 2-4, 5-6 and 7-9.
      const std::uint64_t start = j * source_width / target;
      const std::uint64_t end =
          std::min(std::max((j + 1) * source_width / target, start + 1), source_width);
      std::uint64_t sums[4] = {0, 0, 0, 0};
      for (std::uint64_t c = start; c < end; ++c) {
        for (int k = 0; k < 4; ++k) sums[k] += source_row[c * 4 + k];
      }
      const std::uint64_t count = end - start;
      for (int k = 0; k < 4; ++k)
        target_row[j * 4 + k] = static_cast<std::uint8_t>(sums[k] / count);
    }
    const auto rows_done = static_cast<std::uint32_t>(r + 1);
    // Reports every 200 rows and at the last one: a height of 450 reports 200, 400 and 450.
    if (progress && (rows_done % 200 == 0 || rows_done == height)) progress(rows_done, height);
  }
  // Uses the target actually reached, not the limit, so the scale and range in the metadata match
  // the pixels. The mapping keeps its old length; the surplus is cut by finish_band_strip.
  const double k = static_cast<double>(target) / static_cast<double>(source_width);
  auto& m = band.metadata;
  m.pixels_per_second *= k;
  m.range_start = saturate_u32(std::round(m.range_start * k));
  m.range_end = saturate_u32(std::round(m.range_end * k));
  band.strip_width = static_cast<std::uint32_t>(target);
  return Nothing{};
}

Result<Nothing> finish_band_strip(BandData& band) {
  // Read before release(), which resets the length to 0.
  const std::uint64_t length = band.mapping.size();
  if (band.mapping.mapped() && ::msync(band.mapping.data(), length, MS_SYNC) != 0) {
    return "Flush band_strip.rgba impossible: " + french_system_error(errno);
  }
  // Unmapped before the file is shortened, so that no mapping reaches past its new end.
  band.mapping.release();
  const std::uint64_t needed =
      static_cast<std::uint64_t>(band.metadata.band_height) * band.strip_width * 4;
  // Without a downscale the file already has the right size.
  if (needed >= length) return Nothing{};
  UniqueFd file(::open(band.strip_path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!file) {
    return "Réouverture " + band.strip_path.string() + " impossible: " + french_system_error(errno);
  }
  if (::ftruncate(file.get(), static_cast<off_t>(needed)) != 0) {
    return "Truncate band_strip.rgba à " + std::to_string(needed) +
           " octets impossible: " + french_system_error(errno);
  }
  return Nothing{};
}

namespace {

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Frees both structures on each way out of encode_png, including the return after a longjmp.
  ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// libpng requires an error handler not to return. This one stores the message in the caller's
// string, then jumps back to the setjmp in encode_png.
void raise_png_error(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  *text = message;
  png_longjmp(png, 1);
}

void ignore_png_warning(png_structp, png_const_charp) {}

// Encodes without any C++ object that needs destruction between setjmp and longjmp.
bool encode_png(std::FILE* file, const std::uint8_t* pixels, std::uint32_t width,
                std::uint32_t height, std::string& error) {
  PngWriter writer;
  writer.png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, raise_png_error, ignore_png_warning);
  if (!writer.png) return false;
  writer.info = png_create_info_struct(writer.png);
  if (!writer.info) return false;
  // Set before the first call that writes, since a libpng error from here on jumps back to this
  // line and makes the function return false.
  if (setjmp(png_jmpbuf(writer.png))) return false;
  png_init_io(writer.png, file);
  png_set_IHDR(writer.png, writer.info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer.png, writer.info);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (std::uint32_t r = 0; r < height; ++r) {
    png_write_row(writer.png, pixels + r * stride);
  }
  png_write_end(writer.png, nullptr);
  return true;
}

}  // namespace

// Expects tightly packed RGBA rows, width * 4 bytes each. A buffer that is too short is refused;
// extra bytes at the end are ignored. The file is created only after this check.
Result<Nothing> write_sidebar_png(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                  std::uint32_t height, const std::filesystem::path& destination) {
  const std::uint64_t needed = static_cast<std::uint64_t>(width) * 4 * height;
  if (needed > std::numeric_limits<std::size_t>::max() || pixels.size() < needed) {
    return "Impossible de créer l'image sidebar depuis les pixels RGBA";
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(destination.c_str(), "wb"));
  if (!file) return "Ecriture sidebar.png impossible: " + french_system_error(errno);
  std::setvbuf(file.get(), nullptr, _IOFBF, 8192);
  // Stays as the message when encode_png fails without libpng having raised an error.
  std::string error = "write failed";
  if (!encode_png(file.get(), pixels.data(), width, height, error)) {
    return "Ecriture sidebar.png impossible: " + error;
  }
  // Flushed by hand because FileCloser ignores the result of fclose; a full disk would otherwise
  // go unreported.
  if (std::fflush(file.get()) != 0)
    return "Ecriture sidebar.png impossible: " + french_system_error(errno);
  return Nothing{};
}

}  // namespace velmiran
