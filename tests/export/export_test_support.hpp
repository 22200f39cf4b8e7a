#pragma once

// What the video export tests share: a private temporary root per test, a resolved FFmpeg, an
// export with a band strip whose single marker column sits at a known place, and readers of the
// resulting files.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "export/export_shape.hpp"
#include "export/ffmpeg_progress.hpp"
#include "export/video_export.hpp"
#include "ffmpeg/setup.hpp"
#include "platform/child_process.hpp"
#include "platform/private_temp.hpp"
#include "shell/json.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace export_test {

using testing_support::system_ffmpeg;
using testing_support::system_ffprobe;

// TMPDIR points at a folder of the test, so the private root is the test's own.
class PrivateTempTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made before TMPDIR moves: the fixtures live as long as the test program.
    source_ = testing_support::MediaFixtures::get("h264_aac_20s.mp4");
    const char* old = std::getenv("TMPDIR");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("TMPDIR", tmp_.path().c_str(), 1);
    velmiran::ffmpeg_state_set(ffmpeg_state_, {system_ffmpeg, system_ffprobe, "5.1", true,
                                               velmiran::FfmpegSource::system});
  }
  void TearDown() override {
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  // Names in the private root (temporary outputs, export folders …), its lock file aside.
  std::vector<std::string> private_entries() const {
    std::vector<std::string> names;
    auto root = velmiran::platform::private_temp_dir();
    for (const auto& entry : std::filesystem::directory_iterator(root.value())) {
      const auto name = entry.path().filename().string();
      if (name != ".owner") names.push_back(name);  // the folder's own lock
    }
    return names;
  }
  std::filesystem::path source_;  // 640×360, 25 fps, 20 s, one AAC track
  testing_support::TempDir tmp_;
  std::optional<std::string> saved_;
  velmiran::FfmpegState ffmpeg_state_;
};

// Every event, in order, from any thread.
struct EventLog {
  std::mutex lock;
  std::vector<std::pair<std::string, shell::Json>> events;

  velmiran::EventSink sink() {
    return [this](std::string_view name, const shell::Json& payload) {
      std::lock_guard guard(lock);
      events.emplace_back(std::string(name), payload);
    };
  }
  std::vector<shell::Json> named(const std::string& name) {
    std::lock_guard guard(lock);
    std::vector<shell::Json> found;
    for (const auto& [event, payload] : events) {
      if (event == name) found.push_back(payload);
    }
    return found;
  }
};

using export_shape::tile_body;

// A 640×480 export of `seconds` of the 640×360 source (band 120 rows at y 360, 100 px/s, the
// playhead at the middle, x 320): the stretch is opaque black but for one white column at band
// column `marker`.
struct MarkerExport {
  static constexpr std::uint32_t band_height = export_shape::ExportShape::band_height;
  static constexpr std::uint32_t viewport = 640;
  static inline const export_shape::ExportShape shape{viewport, 480,         360,      "auto",
                                                      "low",    {0, 0, 160}, {0, 0, 0}};
  std::uint32_t marker = 600;
  double seconds = 20;
  double in_point = 0;
  // The frames rendered, when not `seconds` × 25.
  std::optional<std::uint32_t> frames;

  velmiran::ExportConfig config(const std::filesystem::path& source,
                                const std::filesystem::path& output) const {
    auto c = shape.config(source, output, in_point, seconds);
    if (frames) c.total_frames = *frames;
    return c;
  }
  velmiran::BandMetadata metadata() const { return shape.metadata(in_point, seconds); }
  // The stretch as tiles of 256 columns.
  std::vector<std::vector<std::uint8_t>> tiles() const {
    const auto m = metadata();
    std::vector<std::vector<std::uint8_t>> bodies;
    for (std::uint32_t x = m.range_start; x < m.range_end; x += 256) {
      const std::uint32_t width = std::min<std::uint32_t>(256, m.range_end - x);
      std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * band_height * 4);
      for (std::size_t p = 0; p < pixels.size(); p += 4) {
        const std::uint32_t column = x + static_cast<std::uint32_t>((p / 4) % width);
        const std::uint8_t v = column == marker ? 255 : 0;
        pixels[p] = pixels[p + 1] = pixels[p + 2] = v;
        pixels[p + 3] = 255;
      }
      bodies.push_back(tile_body(x, width, band_height, pixels));
    }
    return bodies;
  }
  // Prepares the export in `state` (start, strip, tiles).
  void prepare(velmiran::ExportState& state, const std::filesystem::path& source,
               const std::filesystem::path& output) const {
    ASSERT_TRUE(velmiran::start_video_export(config(source, output), state).ok());
    ASSERT_TRUE(velmiran::init_band_data(metadata(), state).ok());
    for (const auto& tile : tiles()) ASSERT_TRUE(velmiran::append_band_tile(state, tile).ok());
  }
};

inline shell::Json probe(const std::filesystem::path& file) {
  std::string error;
  const auto run = velmiran::platform::run_to_end(
      {system_ffprobe.string(), "-v", "error", "-count_frames", "-show_entries",
       "stream=codec_type,codec_name,nb_read_frames,sample_rate,channels,width,height",
       "-show_entries", "format=duration", "-of", "json", file.string()},
      std::chrono::seconds(60), error);
  return shell::Json::parse(run.stdout_text);
}

// The luma of one row of frame `frame` of `video`.
inline std::string luma_row(const std::filesystem::path& video, int frame, int row) {
  std::string error;
  const auto run = velmiran::platform::run_to_end(
      {system_ffmpeg.string(), "-v", "error", "-i", video.string(), "-vf",
       "select=eq(n\\," + std::to_string(frame) +
           "),format=gray,crop=iw:2:0:" + std::to_string(row),
       "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
      std::chrono::seconds(60), error);
  return run.stdout_text.substr(0, run.stdout_text.size() / 2);
}

// Columns of `row` brighter than 128.
inline std::vector<int> bright_columns(const std::string& row) {
  std::vector<int> columns;
  for (std::size_t x = 0; x < row.size(); ++x) {
    if (static_cast<unsigned char>(row[x]) > 128) columns.push_back(static_cast<int>(x));
  }
  return columns;
}

}  // namespace export_test
