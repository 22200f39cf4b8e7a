// The band strip of a video export: its geometry, margins, tiles, downscale and images, and the
// export state's commands around it.

#include "export/band_strip.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "export/video_export.hpp"
#include "platform/child_process.hpp"
#include "platform/private_temp.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace velmiran {
namespace {

// A band 120 pixels high, with a viewport of 1000, a sidebar of 200 and 100 pixels per second. The
// default stretch is 5000 columns wide, and {10, 20, 30} is the background that fills the margins.
BandMetadata layout(double ratio = 0.25, std::uint32_t start = 0, std::uint32_t end = 5000) {
  return {120, 1000, 200, 100.0, ratio, {255, 0, 0}, 3, {10, 20, 30}, start, end};
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds a tile as `copy_band_tile` expects it: start column and width as little-endian 32-bit
// numbers, then four bytes per pixel. The height is not in the header, so it must match the
// strip's. A start of 2000 is written as D0 07 00 00.
std::vector<std::uint8_t> tile_body(std::uint32_t start_x, std::uint32_t width,
                                    std::uint32_t height, std::uint8_t value) {
  std::vector<std::uint8_t> body(8 + static_cast<std::size_t>(width) * height * 4, value);
  for (int i = 0; i < 4; ++i) {
    body[i] = static_cast<std::uint8_t>(start_x >> (8 * i));
    body[4 + i] = static_cast<std::uint8_t>(width >> (8 * i));
  }
  return body;
}

// A private temporary root per test, through TMPDIR.
class BandStripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    // The variable belongs to the whole process, so the old value is put back after each test. The
    // optional keeps a variable that was unset apart from one that was empty.
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  // Lists the export folders that exist at the moment, which lets a test see whether a command
  // created, replaced or removed one.
  std::vector<std::filesystem::path> export_folders() const {
    std::vector<std::filesystem::path> found;
    auto root = platform::private_temp_dir();
    for (const auto& entry : std::filesystem::directory_iterator(root.value())) {
      if (entry.path().filename().string().rfind("velmiran-export-", 0) == 0) {
        found.push_back(entry.path());
      }
    }
    return found;
  }
  // Members are destroyed after `TearDown`, so TMPDIR no longer points here when this folder's
  // object goes away.
  testing_support::TempDir tmp_;
  std::optional<std::string> saved_;
};

TEST_F(BandStripTest, GeometryFollowsThePlayheadAndRefusesWrappedWidths) {
  struct Case {
    double ratio;
    std::uint32_t pad_left, width;
  };
  // The left margin is the ratio times viewport plus sidebar, less the sidebar, and not below 0:
  // 0.25 × 1200 - 200 = 100, while 0.1 gives -80 and so 0. The right margin fills up what the left
  // one lacks of the viewport: 5000 + 100 + 900 = 6000. At 1.5 the left margin of 1600 exceeds the
  // viewport, so there is no right margin and the width is 6600.
  for (const auto& c :
       {Case{0.25, 100, 6000}, Case{0.1, 0, 6000}, Case{1.0, 1000, 6000}, Case{1.5, 1600, 6600}}) {
    auto geometry = band_geometry(layout(c.ratio));
    ASSERT_TRUE(geometry.ok()) << c.ratio;
    EXPECT_EQ(geometry.value().pad_left, c.pad_left) << c.ratio;
    EXPECT_EQ(geometry.value().width, c.width) << c.ratio;
  }
  // 6000 columns × 120 rows × 4 bytes.
  EXPECT_EQ(band_geometry(layout()).value().bytes, 2'880'000u);

  auto flat = layout();
  flat.band_height = 0;
  EXPECT_EQ(band_geometry(flat).error().value, "Métadonnées de bande invalides");
  EXPECT_EQ(band_geometry(layout(0.25, 10, 10)).error().value, "Métadonnées de bande invalides");
  // 32-bit sums that would wrap are refused instead of placing data at a wrapped width.
  auto wide = layout(0.0, 0, 0xFFFFFFF0u);
  EXPECT_EQ(band_geometry(wide).error().value, "Métadonnées de bande invalides");
  auto widths = layout();
  // Here it is the viewport plus the sidebar of 200 that would pass the 32-bit limit, not the
  // stretch.
  widths.viewport_width = 0xFFFFFFFFu;
  EXPECT_EQ(band_geometry(widths).error().value, "Métadonnées de bande invalides");
  auto empty = layout(0.0);
  empty.viewport_width = 0;
  empty.sidebar_width = 0;
  empty.range_end = 1;
  // The smallest accepted strip: no margins and a single column. Zero widths are allowed as long
  // as the stretch and the height are not empty.
  EXPECT_TRUE(band_geometry(empty).ok());
}

TEST_F(BandStripTest, MarginsHoldTheBackgroundAndTilesLandAtTheirColumn) {
  // The stretch starts at 2000, so tile columns and strip columns differ: a tile's column lands at
  // start_x - 2000 + 100.
  auto strip = create_band_strip(layout(0.25, 2000, 7000));
  ASSERT_TRUE(strip.ok()) << strip.error().value.dump();
  auto& band = strip.value();
  EXPECT_EQ(std::filesystem::file_size(band.strip_path), 2'880'000u);
  const auto pixel = [&](std::uint32_t row, std::uint32_t column) {
    // Rows follow one another without padding, 6000 pixels of four bytes each.
    const auto* p = band.mapping.data() + (static_cast<std::size_t>(row) * 6000 + column) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Columns 0 to 99 and 5100 to 5999 are margins, opaque in the background colour. Between them
  // the strip stays all zero until a tile is copied. The samples sit on both sides of each border.
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{10, 20, 30, 255}));
  EXPECT_EQ(pixel(119, 99), (std::vector<int>{10, 20, 30, 255}));
  EXPECT_EQ(pixel(5, 100), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(5, 5099), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(60, 5100), (std::vector<int>{10, 20, 30, 255}));
  EXPECT_EQ(pixel(119, 5999), (std::vector<int>{10, 20, 30, 255}));

  ASSERT_TRUE(copy_band_tile(band, tile_body(2000, 1, 120, 7)).ok());
  // Checking the first and last rows shows that the copy steps by the strip's width, not the
  // tile's. Column 101 must stay zero because the tile is one pixel wide.
  EXPECT_EQ(pixel(0, 100), (std::vector<int>{7, 7, 7, 7}));
  EXPECT_EQ(pixel(119, 100), (std::vector<int>{7, 7, 7, 7}));
  EXPECT_EQ(pixel(0, 101), (std::vector<int>{0, 0, 0, 0}));
  // A tile of width 0 at the end of the stretch is accepted and writes nothing.
  EXPECT_TRUE(copy_band_tile(band, tile_body(7000, 0, 120, 9)).ok());
  std::error_code ignored;
  std::filesystem::remove_all(band.temp_dir, ignored);
}

TEST_F(BandStripTest, TileRefusalsComeInTheirOrder) {
  auto strip = create_band_strip(layout());
  ASSERT_TRUE(strip.ok());
  auto& band = strip.value();
  auto short_body = tile_body(0, 256, 120, 1);
  // 256 × 120 × 4 = 122,880 bytes of pixels plus the 8-byte header. The message counts only the
  // pixels, so with one byte removed it says 122,879.
  ASSERT_EQ(short_body.size(), 122'888u);
  short_body.pop_back();
  EXPECT_EQ(copy_band_tile(band, short_body).error().value,
            "Tuile incomplète: 122879 octets disponibles, 122880 requis");
  // The end of the stretch is exclusive: 4990 + 10 = 5000 just fits, and one more column is
  // refused.
  EXPECT_TRUE(copy_band_tile(band, tile_body(4990, 10, 120, 1)).ok());
  EXPECT_EQ(copy_band_tile(band, tile_body(4990, 11, 120, 1)).error().value,
            "Tuile hors plage: start_x=4990 width=11 range=[0..5000]");
  // A width whose byte count does not fit 64 bits is short of bytes, never wrapped.
  auto huge = tile_body(0, 0, 120, 1);
  // The header now claims 2^32 - 1 columns while no pixels follow. Such a tile is also out of
  // range, so the message shows that the byte count is checked before the range.
  huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;
  EXPECT_EQ(
      copy_band_tile(band, huge).error().value.get<std::string>().rfind("Tuile incomplète", 0), 0u);
  std::error_code ignored;
  std::filesystem::remove_all(band.temp_dir, ignored);
}

TEST_F(BandStripTest, WidthLimitAndDownscaleAverageWholeColumns) {
  // The limit depends on the height: the taller the band, the narrower the strip may be.
  EXPECT_EQ(strip_width_limit(80), 1'225'905u);
  EXPECT_EQ(strip_width_limit(120), 1'028'159u);
  EXPECT_EQ(strip_width_limit(200), 777'358u);

  // One row, twice the limit wide: each target column averages two source columns.
  const std::uint32_t limit = strip_width_limit(1);
  // With no sidebar and a ratio of 0 the left margin is 0 and the right one is the full viewport
  // of 1000. The stretch is therefore 1000 short of twice the limit, so that the strip comes out
  // at exactly 2 × limit. The odd start of 301 is there to test rounding.
  BandMetadata metadata{1,         1000, 0,         120.0, 0.0,
                        {0, 0, 0}, 1,    {0, 0, 0}, 301,   301 + 2 * limit - 1000};
  auto strip = create_band_strip(metadata);
  ASSERT_TRUE(strip.ok());
  auto& band = strip.value();
  ASSERT_EQ(band.strip_width, 2 * limit);
  // Even columns hold 10 and odd ones 11, so each target column averages one of each. Had the
  // columns been dropped or paired differently, 11 could show up in the result.
  for (std::uint32_t c = 0; c < band.strip_width; ++c) {
    std::fill_n(band.mapping.data() + c * 4, 4, static_cast<std::uint8_t>(c % 2 == 0 ? 10 : 11));
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> events;
  ASSERT_TRUE(downscale_band_strip(band, [&](auto done, auto total) {
                events.emplace_back(done, total);
              }).ok());
  // Downscaling changes the strip itself: its width halves, and the pixels per second and the
  // start of the stretch are scaled along with it, so that times still map to the right columns.
  EXPECT_EQ(band.strip_width, limit);
  EXPECT_EQ(events, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}}));
  EXPECT_DOUBLE_EQ(band.metadata.pixels_per_second, 60.0);
  EXPECT_EQ(band.metadata.range_start, 151u);  // 150.5 rounds up
  EXPECT_EQ(band.mapping.data()[0], 10);       // (10 + 11) / 2 truncates
  // The last byte of the last target pixel, to show that the averaging reaches the end of the row.
  EXPECT_EQ(band.mapping.data()[(limit - 1) * 4 + 3], 10);
  ASSERT_TRUE(finish_band_strip(band).ok());
  // Finishing unmaps the strip and cuts the file to the reduced width, so the pixels can no longer
  // be read through `mapping` after this.
  EXPECT_FALSE(band.mapping.mapped());
  EXPECT_EQ(std::filesystem::file_size(band.strip_path), static_cast<std::uintmax_t>(limit) * 4);
  std::error_code ignored;
  std::filesystem::remove_all(band.temp_dir, ignored);
}

TEST_F(BandStripTest, SidebarPngHoldsExactlyTheFirstPixels) {
  // A 10 × 2 image needs 80 bytes. The five extra ones must be ignored, while 79 bytes are too few
  // and are refused.
  std::vector<std::uint8_t> pixels(10 * 2 * 4 + 5);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 3);
  const auto png = tmp_.path() / "sidebar.png";
  EXPECT_EQ(write_sidebar_png(std::span(pixels).first(79), 10, 2, png).error().value,
            "Impossible de créer l'image sidebar depuis les pixels RGBA");
  EXPECT_EQ(write_sidebar_png(pixels, 10, 2, tmp_.path() / "absent" / "sidebar.png").error().value,
            "Ecriture sidebar.png impossible: Fichier ou dossier introuvable");
  ASSERT_TRUE(write_sidebar_png(pixels, 10, 2, png).ok());
  const std::string bytes = file_bytes(png);
  ASSERT_GT(bytes.size(), 26u);
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  // In a PNG the signature takes 8 bytes, the length and type of the first chunk 8, and width and
  // height 8 more, so bit depth and colour type are bytes 24 and 25.
  EXPECT_EQ(static_cast<int>(bytes[24]), 8);  // bit depth
  EXPECT_EQ(static_cast<int>(bytes[25]), 6);  // RGBA
  std::string error;
  // Decoding the file back to raw RGBA compares the pixels themselves, without depending on how
  // the PNG was compressed.
  const auto decoded =
      platform::run_to_end({testing_support::system_ffmpeg.string(), "-v", "error", "-i",
                            png.string(), "-f", "rawvideo", "-pix_fmt", "rgba", "-"},
                           std::chrono::seconds(20), error);
  ASSERT_EQ(decoded.exit.code, 0) << decoded.stderr_text;
  EXPECT_EQ(decoded.stdout_text, std::string(pixels.begin(), pixels.begin() + 80));
}

TEST_F(BandStripTest, ExportStateCommandsKeepOneStartedExport) {
  ExportState state;
  const auto body = tile_body(0, 1, 120, 1);
  // Without a started export both commands fail, and the check after them shows that no folder was
  // created on the way.
  EXPECT_EQ(append_band_tile(state, body).error().value, "Aucun export actif");
  EXPECT_EQ(init_band_data(layout(), state).error().value, "Aucun export actif");
  EXPECT_TRUE(export_folders().empty());

  // Cancelling with nothing started still raises the flag. Starting must lower it again, or the
  // new export would begin already cancelled.
  cancel_video_export(state);
  EXPECT_TRUE(state.cancel->load());
  ASSERT_TRUE(start_video_export(ExportConfig{}, state).ok());
  EXPECT_FALSE(state.cancel->load());
  EXPECT_EQ(start_video_export(ExportConfig{}, state).error().value, "Un export est deja en cours");
  EXPECT_EQ(append_band_tile(state, body).error().value, "init_band_data n'a pas été appelé");
  EXPECT_EQ(set_band_sidebar(state, body).error().value, "init_band_data n'a pas été appelé");
  // The tile header is checked before the strip: seven bytes answer with the header message
  // although no strip exists yet.
  EXPECT_EQ(append_band_tile(state, std::span(body).first(7)).error().value,
            "En-tête de tuile manquant");

  // Two strips made back to back get folders of their own; only the newest stays.
  ASSERT_TRUE(init_band_data(layout(), state).ok());
  ASSERT_TRUE(init_band_data(layout(), state).ok());
  ASSERT_EQ(export_folders().size(), 1u);
  const auto folder = export_folders().front();
  // The folder left on disk is the one the job points to, so the first strip's folder was the one
  // removed.
  EXPECT_EQ(folder, state.job->band->temp_dir);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // Only the owner may enter the folder. The mask drops the file type bits that `st_mode` also
  // carries.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_TRUE(append_band_tile(state, body).ok());

  // The sidebar needs 200 × 120 × 4 = 96,000 bytes. One byte fewer is refused, while the longer
  // buffer below is accepted.
  EXPECT_EQ(set_band_sidebar(state, std::vector<std::uint8_t>(95'999)).error().value,
            "Sidebar incomplète: 95999 octets disponibles, 96000 requis");
  ASSERT_TRUE(set_band_sidebar(state, std::vector<std::uint8_t>(100'000, 200)).ok());
  // A watermark that cannot be written says why: here, a folder stands where the file goes.
  std::filesystem::create_directory(folder / "watermark.png");
  EXPECT_EQ(set_export_watermark(state, std::vector<std::uint8_t>(3)).error().value,
            "Écriture watermark.png impossible: C'est un dossier, pas un fichier");
  // A failed write leaves the path unset, so the job does not point to an image that was never
  // written.
  EXPECT_FALSE(state.job->band->watermark_path);
  std::filesystem::remove(folder / "watermark.png");
  // An empty watermark is accepted and written as a file of zero bytes.
  ASSERT_TRUE(set_export_watermark(state, {}).ok());
  EXPECT_EQ(std::filesystem::file_size(folder / "watermark.png"), 0u);
  EXPECT_EQ(state.job->band->sidebar_path, folder / "sidebar.png");

  cancel_video_export(state);
  // Cancelling drops the job together with its folder, so later commands answer as if nothing had
  // been started, while the flag stays raised.
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(append_band_tile(state, body).error().value, "Aucun export actif");
  EXPECT_TRUE(state.cancel->load());

  // While a render runs the job slot is empty, yet a start must not lower the render's flag.
  state.rendering = true;
  EXPECT_EQ(start_video_export(ExportConfig{}, state).error().value, "Un export est deja en cours");
  EXPECT_TRUE(state.cancel->load());
}

}  // namespace
}  // namespace velmiran
