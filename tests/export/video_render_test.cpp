// The video export's render through the real FFmpeg: the band scrolls at its speed under the
// picture, the output has the exported frames and audio, progress and preview frames are
// announced, and a cancel or a bad configuration leaves nothing behind.

#include "export/video_render.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "export/export_test_support.hpp"

namespace velmiran {
namespace {

using export_test::EventLog;
using export_test::MarkerExport;

// Adds nothing to the base, which supplies `tmp_`, `source_`, `ffmpeg_state_` and
// `private_entries()`; it only gives these tests their own suite name.
class VideoRenderTest : public export_test::PrivateTempTest {};

TEST_F(VideoRenderTest, BandScrollsAtItsSpeedUnderTheExportedPicture) {
  ExportState state;
  EventLog log;
  const MarkerExport band;
  const auto output = tmp_.path() / "export.mp4";
  // Puts the configuration and the band data into `state`, both of which `run_video_export`
  // requires.
  band.prepare(state, source_, output);
  // The mask belongs to the whole process. It is fixed at 022 so that the mode checked below is
  // 0666 without the write bits of group and others, 0644, on any machine. It is restored before
  // the first ASSERT, which could leave the test early.
  const mode_t old_mask = ::umask(022);
  const auto result = run_video_export(state, ffmpeg_state_, log.sink());
  ::umask(old_mask);
  ASSERT_TRUE(result.ok()) << result.error().value.dump();

  const auto info = export_test::probe(output);
  // 500 frames at 25 per second last 20 s.
  EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 20.0, 0.05);
  // The loop checks only the streams it finds, so without this flag an output with no sound would
  // pass.
  bool audio = false;
  for (const auto& stream : info["streams"]) {
    if (stream["codec_type"] == "video") {
      EXPECT_EQ(stream["nb_read_frames"], "500");
      EXPECT_EQ(stream["width"], 640);
      EXPECT_EQ(stream["height"], 480);
    } else if (stream["codec_type"] == "audio") {
      audio = true;
      EXPECT_EQ(stream["codec_name"], "aac");
      EXPECT_EQ(stream["sample_rate"], "48000");
      EXPECT_EQ(stream["channels"], 2);
    }
  }
  EXPECT_TRUE(audio);

  // Band column 600 sits at strip column 920 (320 of left margin); at t it is drawn at
  // 920 − 100·t (the dark playhead box at 320 and 321 stays below the threshold).
  for (const auto& [frame, x] : {std::pair{100, 520}, std::pair{175, 220}, std::pair{200, 120}}) {
    // Row 420 of 480 crosses the band. Frame 100 is at 4 s, which gives 920 − 400 = 520; frames
    // 175 and 200, at 7 s and 8 s, give 220 and 120. Comparing the whole list also catches a
    // marker drawn twice or smeared over its neighbours.
    auto columns = export_test::bright_columns(export_test::luma_row(output, frame, 420));
    EXPECT_EQ(columns, std::vector<int>{x}) << "frame " << frame;
  }

  struct stat file {};
  ASSERT_EQ(::stat(output.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0644u);   // a normal file of the user, not the staging 0600
  EXPECT_TRUE(private_entries().empty());  // strip folder and temporary output gone

  const auto encoders = log.named("video-export-encoder");
  ASSERT_EQ(encoders.size(), 1u);
  EXPECT_EQ(encoders.front().dump(), R"({"encoder":"software"})");
  const auto progress = log.named("video-export-progress");
  ASSERT_GE(progress.size(), 2u);
  // The closing event gives the full count and leaves the measured values null.
  EXPECT_EQ(progress.back().dump(),
            R"({"currentFrame":500,"totalFrames":500,"fps":null,"speed":null,"totalSize":null})");
  const auto previews = log.named("video-export-preview-frame");
  ASSERT_FALSE(previews.empty());
  // Strictly rising indices mean that no preview is announced twice or out of order.
  for (std::size_t i = 1; i < previews.size(); ++i) {
    EXPECT_GT(previews[i]["index"], previews[i - 1]["index"]);
  }
}

TEST_F(VideoRenderTest, LaterInPointSeeksTheSourceAndTheBand) {
  ExportState state;
  EventLog log;
  MarkerExport band;
  // Starting at 12 s skips 12 × 100 = 1200 band columns, so the marker at 1500 appears 300 columns
  // after the 320 of margin, at 620, and one second later at 520.
  band.in_point = 12;
  band.seconds = 4;
  band.marker = 1500;  // strip column 320 + 300: at t = 1 s under x 520 … at 0 s it is at 620
  const auto output = tmp_.path() / "late.mp4";
  band.prepare(state, source_, output);
  ASSERT_TRUE(run_video_export(state, ffmpeg_state_, log.sink()).ok());
  // Only the 4 s asked for are written: 4 × 25 = 100 frames.
  EXPECT_EQ(export_test::probe(output)["streams"][0]["nb_read_frames"], "100");
  EXPECT_EQ(export_test::bright_columns(export_test::luma_row(output, 0, 420)),
            std::vector<int>{620});
  EXPECT_EQ(export_test::bright_columns(export_test::luma_row(output, 25, 420)),
            std::vector<int>{520});
}

TEST_F(VideoRenderTest, CancelWhileFfmpegRunsLeavesNoFile) {
  ExportState state;
  EventLog log;
  const MarkerExport band;
  const auto output = tmp_.path() / "cancelled.mp4";
  band.prepare(state, source_, output);
  // The render blocks, so it runs on its own thread. Should an ASSERT leave the test early, the
  // future's destructor still waits for it before the state and the log are destroyed.
  auto render = std::async(std::launch::async,
                           [&] { return run_video_export(state, ffmpeg_state_, log.sink()); });
  while (log.named("video-export-progress").empty()) {
    // A render that ends before any progress fails the test here, where the loop would otherwise
    // wait for an event that never comes.
    ASSERT_NE(render.wait_for(std::chrono::milliseconds(20)), std::future_status::ready);
  }
  // A start while the render runs is refused and does not lower the render's flag.
  EXPECT_EQ(start_video_export(band.config("x", "y"), state).error().value,
            "Un export est deja en cours");
  const auto cancelled_at = std::chrono::steady_clock::now();
  cancel_video_export(state);
  const auto result = render.get();
  // The bound shows that the cancel interrupts FFmpeg and does not wait for the export to finish.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(1));
  EXPECT_EQ(result.error().value, "cancelled");
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_TRUE(private_entries().empty());
  // The cancelled run must have released its job, or this start would be refused like the one
  // above.
  EXPECT_TRUE(start_video_export(band.config("x", "y"), state).ok());
}

TEST_F(VideoRenderTest, RefusalsBeforeFfmpegRemoveTheStripFolder) {
  const MarkerExport band;
  const auto source = source_;
  EventLog log;
  {
    ExportState state;
    EXPECT_EQ(run_video_export(state, ffmpeg_state_, log.sink()).error().value,
              "Aucun export actif");
    ASSERT_TRUE(start_video_export(band.config(source, tmp_.path() / "a.mp4"), state).ok());
    // Starting alone is not enough: the band data has to be set with `init_band_data` before the
    // run.
    EXPECT_EQ(run_video_export(state, ffmpeg_state_, log.sink()).error().value,
              "Données de bande absentes (init_band_data non appelé)");
    // Even a refused run uses up its job, so a new start is needed before another attempt.
    EXPECT_FALSE(state.job.has_value());
  }
  for (const auto& [fps, frames, text] :
       {std::tuple{0u, 500u, "Fréquence d'images invalide : 0 image par seconde"},
        std::tuple{25u, 0u, "Durée d'export nulle : aucune image à exporter"}}) {
    ExportState state;
    auto config = band.config(source, tmp_.path() / "b.mp4");
    config.fps = fps;
    config.total_frames = frames;
    // The start accepts a rate or a frame count of zero; the run is what refuses them, once the
    // band data is in place.
    ASSERT_TRUE(start_video_export(config, state).ok());
    ASSERT_TRUE(init_band_data(band.metadata(), state).ok());
    EXPECT_EQ(run_video_export(state, ffmpeg_state_, log.sink()).error().value, text);
    EXPECT_TRUE(private_entries().empty());
  }
  {
    ExportState state;
    // Everything else is prepared, so the refusal can only come from FFmpeg not being resolved.
    FfmpegState unresolved;
    band.prepare(state, source, tmp_.path() / "c.mp4");
    EXPECT_EQ(run_video_export(state, unresolved, log.sink()).error().value,
              "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)");
    EXPECT_TRUE(private_entries().empty());
  }
  // None of these runs got as far as announcing an encoder.
  EXPECT_TRUE(log.named("video-export-encoder").empty());
}

TEST_F(VideoRenderTest, FailedFfmpegReportsItsLastLines) {
  ExportState state;
  EventLog log;
  const MarkerExport band;
  const auto output = tmp_.path() / "never.mp4";
  // The start does not check that the source exists. FFmpeg finds out, and its own message carries
  // the file name into the error.
  band.prepare(state, tmp_.path() / "missing-source.mp4", output);
  const auto result = run_video_export(state, ffmpeg_state_, log.sink());
  ASSERT_FALSE(result.ok());
  const auto text = result.error().value.get<std::string>();
  // Only the beginning is compared, since the lines after it are FFmpeg's own words.
  EXPECT_EQ(
      text.rfind("FFmpeg a echoue (code 1). Encodeur: software, resolution: 640x480 @ 25 fps\n"
                 "--- stderr (dernieres lignes) ---\n",
                 0),
      0u)
      << text;
  EXPECT_NE(text.find("missing-source.mp4"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_TRUE(private_entries().empty());
}

TEST_F(VideoRenderTest, PreviewWatcherAnnouncesTheSecondNewestFrameOnce) {
  const auto folder = tmp_.path() / "preview";
  std::filesystem::create_directory(folder);
  EventLog log;
  auto touch = [&](const std::string& name) { std::ofstream(folder / name) << "jpg"; };
  // Near misses of the preview pattern: no digits, a negative number, a letter after the digits,
  // another prefix, and a number too large for a 32-bit integer. None may count as a frame, so the
  // newest index stays 0.
  for (const auto* name : {"p-.jpg", "p--3.jpg", "p-12a.jpg", "preview.jpg", "p-99999999999.jpg"}) {
    touch(name);
  }
  EXPECT_EQ(newest_preview_index(folder), 0u);
  touch("p-000001.jpg");
  // Gives up silently after 250 × 20 ms = 5 s; the checks on the collected events then report what
  // is missing.
  const auto wait_for_index = [&](int index) {
    for (int i = 0; i < 250; ++i) {
      const auto frames = log.named("video-export-preview-frame");
      if (!frames.empty() && frames.back()["index"] == index) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  {
    // The inner scope ends the watcher before the events are counted.
    PreviewWatcher watcher(folder, lowered_flag(), log.sink());
    // Leaves time for a wrong announcement: frame 1 is alone in the folder and must not be
    // announced.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    touch("p-000002.jpg");
    touch("p-000003.jpg");
    wait_for_index(2);
    // The numbers jump from 3 to 8, and "p-9.jpg" counts without its leading zeros. With 9 as the
    // newest, 8 is the one announced.
    touch("p-000008.jpg");
    touch("p-9.jpg");
    wait_for_index(8);
  }
  const auto frames = log.named("video-export-preview-frame");
  // Exactly two events: neither the lone frame 1 nor the newest frames 3 and 9 were announced, and
  // none came twice.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]["index"], 2);
  EXPECT_EQ(frames[0]["path"], (folder / "p-000002.jpg").string());
  EXPECT_EQ(frames[1]["index"], 8);
}

}  // namespace
}  // namespace velmiran
