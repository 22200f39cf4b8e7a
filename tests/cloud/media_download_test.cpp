#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "audio_bridge/relay/relay.hpp"
#include "cloud/media.hpp"
#include "cloud_test_support.hpp"
#include "media_server/server.hpp"
#include "support/cloud_stand_in.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace cloud_tests;
using namespace std::chrono_literals;
using testing_support::TempDir;

constexpr velmiran::RelayTimings quick_relay{.request_deadline = 4s,
                                             .response_timeout = 1500ms,
                                             .chunk_timeout = 500ms,
                                             .retry_base = 10ms,
                                             .connect_timeout = 2s};

// One media server on one relay for the whole program, as the application runs them.
struct RelayRig {
  RelayRig() {
    std::thread([this] {
      server.run({.token = velmiran::new_media_server_token(), .relay = relay, .app_origins = {}});
    }).detach();
  }
  std::shared_ptr<velmiran::MediaRelay> relay =
      std::make_shared<velmiran::MediaRelay>("http://127.0.0.1:9", quick_relay);
  velmiran::MediaServer server;
};

RelayRig& rig() {
  static RelayRig& running = *std::make_unique<RelayRig>().release();
  return running;
}

class MediaDownload : public CloudSuite {
 protected:
  static void SetUpTestSuite() {
    CloudSuite::SetUpTestSuite();
    token_ = cloud().user_token("download-member");
    share_ = std::make_unique<TempDir>();
    make_share_rendition(share_->path(), 3);
    Recorder ignored;
    TempDir cache;
    const auto uploaded = velmiran::upload_project_media(
        cache.path(), ignored.sink(),
        {"dl-proj", share_->path().string(), "dl-key", token_, cloud().origin()});
    ASSERT_TRUE(uploaded.ok()) << uploaded.error().value.dump();
  }
  static void TearDownTestSuite() {
    share_.reset();
    CloudSuite::TearDownTestSuite();
  }
  // The media server's connection threads outlive a run by a moment (FFmpeg's last requests);
  // they end before the next test or the program's exit tears anything down.
  ~MediaDownload() override { std::this_thread::sleep_for(300ms); }
  MediaDownload() {
    velmiran::ffmpeg_state_set(
        ffmpeg_, {testing_support::system_ffmpeg, testing_support::system_ffprobe, "5.1", true,
                  velmiran::FfmpegSource::system});
  }

  static std::string bundle_url(const std::string& name) {
    return cloud().origin() + "/api/v1/projects/dl-proj/media/proxy/dl-key/" + name;
  }
  velmiran::CloudMediaDownloadArgs args(double duration = 3) const {
    return {"dl_proj.é", bundle_url("output_video.m3u8"), bundle_url("output_emb_0.m3u8"), token_,
            duration};
  }
  velmiran::Result<std::optional<std::string>> run(const velmiran::CloudMediaDownloadArgs& args) {
    return velmiran::download_cloud_media(cache_.path(), recorder_.sink(), state_, ffmpeg_,
                                          {*rig().relay, rig().server.port()}, args);
  }
  fs::path export_dir() const { return cache_.path() / "cloud-export"; }

  static inline std::string token_;
  static inline std::unique_ptr<TempDir> share_;
  TempDir cache_;  // another app's cache: the media is only online
  velmiran::FfmpegState ffmpeg_;
  velmiran::CloudDownloadState state_;
  Recorder recorder_;
};

TEST_F(MediaDownload, OnlineMediaBecomesOneLocalFileWithTheSamePictureAndSound) {
  const auto got = run(args());
  ASSERT_TRUE(got.ok()) << got.error().value;
  ASSERT_TRUE(got.value());
  EXPECT_EQ(*got.value(), (export_dir() / "dlproj.mp4").string());
  EXPECT_EQ(decoded_md5(*got.value(), "0:v:0"),
            decoded_md5((share_->path() / "output_video.m3u8").string(), "0:v:0"));
  EXPECT_EQ(decoded_md5(*got.value(), "0:a:0"),
            decoded_md5((share_->path() / "output_emb_0.m3u8").string(), "0:a:0"));
  EXPECT_EQ(files_in(export_dir()), 1u);

  const auto progress = recorder_.payloads(velmiran::download_progress_event);
  ASSERT_FALSE(progress.empty());
  for (const auto& event : progress) {
    EXPECT_LE(event.at("processedSec").get<double>(), 3.0);
    EXPECT_EQ(event.at("totalSec"), 3.0);
  }
  // The relay fetched every piece with the bearer.
  const auto fetched = cloud().requests("GET", "/dl-key/");
  ASSERT_FALSE(fetched.empty());
  for (const auto& request : fetched) {
    EXPECT_EQ(request.at("headers").at("authorization"),
              "Bearer <" + std::to_string(token_.size()) + ">");
  }

  velmiran::cleanup_cloud_media_download(cache_.path(), "dl_proj.é");
  EXPECT_EQ(files_in(export_dir()), 0u);
}

TEST_F(MediaDownload, TheTokenNeverReachesFfmpegsCommandLine) {
  RecordingFfmpeg recording;
  velmiran::ffmpeg_state_set(ffmpeg_, {recording.path(), testing_support::system_ffprobe, "5.1",
                                       true, velmiran::FfmpegSource::system});
  ASSERT_TRUE(run(args()).ok());
  const auto argv = recording.arguments();
  EXPECT_EQ(argv.find(token_), std::string::npos);
  EXPECT_EQ(argv.find("Authorization"), std::string::npos);
  EXPECT_EQ(argv.find(cloud().origin()), std::string::npos);
  const auto relay = "http://127.0.0.1:" + std::to_string(rig().server.port()) + "/_native_audio/";
  EXPECT_NE(argv.find("-i\n" + relay), std::string::npos) << argv;
  EXPECT_EQ(recording.standard_input(), "/dev/null\n");
}

TEST_F(MediaDownload, InterruptedSegmentsAreFetchedAgain) {
  const struct {
    const char* what;
    Json rule;
  } cases[] = {
      {"503", {{"status", 503}}},
      {"cut connection", {{"drop", true}}},
      {"connection cut inside the body", {{"dropAfterBytes", 5000}}},
      {"slow answer", {{"delayMs", 700}}},
      {"slow body", {{"chunkBytes", 4096}, {"chunkDelayMs", 20}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud().fail("GET", "/dl-key/v001\\.ts$", c.rule, 2);
    const auto got = run(args());
    cloud().clear_failures();
    ASSERT_TRUE(got.ok()) << got.error().value;
    EXPECT_EQ(decoded_md5(*got.value(), "0:v:0"),
              decoded_md5((share_->path() / "output_video.m3u8").string(), "0:v:0"));
  }
}

TEST_F(MediaDownload, LostMediaFailsWithFfmpegsWordsAndLeavesNoFile) {
  cloud().fail("GET", "/dl-key/a00[0-9]\\.ts$", {{"status", 404}}, -1);
  const auto got = run(args());
  cloud().clear_failures();
  ASSERT_FALSE(got.ok());
  const auto text = got.error().value.get<std::string>();
  EXPECT_TRUE(text.starts_with("FFmpeg a échoué (téléchargement du média en ligne).\n")) << text;
  EXPECT_EQ(files_in(export_dir()), 0u);
}

// FFmpeg skips a segment it cannot read and still ends well: the relay's record of the loss is
// what fails such a download.
TEST_F(MediaDownload, ASegmentThatNeverArrivesFailsTheDownload) {
  const struct {
    const char* what;
    Json rule;
  } cases[] = {
      {"gone", {{"status", 404}}},
      {"always cut", {{"dropAfterBytes", 5000}}},
      {"stalled body", {{"chunkBytes", 5000}, {"chunkDelayMs", 3000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud().fail("GET", "/dl-key/v001\\.ts$", c.rule, -1);
    const auto got = run(args());
    cloud().clear_failures();
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().value.get<std::string>().starts_with(
        "FFmpeg a échoué (téléchargement du média en ligne).\n"))
        << got.error().value;
    EXPECT_EQ(files_in(export_dir()), 0u);
  }
}

TEST_F(MediaDownload, CancelEndsAWaitingDownloadAndRemovesItsFile) {
  cloud().fail("GET", "/dl-key/", {{"delayMs", 1000}}, -1);
  velmiran::cancel_cloud_media_download(state_);  // an earlier cancel does not stop the next run
  auto running = std::async(std::launch::async, [this] { return run(args()); });
  std::this_thread::sleep_for(300ms);
  const auto asked = std::chrono::steady_clock::now();
  velmiran::cancel_cloud_media_download(state_);
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  cloud().clear_failures();
  const auto got = running.get();
  ASSERT_TRUE(got.ok()) << got.error().value;
  EXPECT_FALSE(got.value());
  EXPECT_EQ(files_in(export_dir()), 0u);
}

TEST_F(MediaDownload, AnAddressWithoutAPlaylistNameIsRefusedBeforeFfmpeg) {
  for (const auto* url : {"output_video.m3u8", "http://127.0.0.1:9/", "http://127.0.0.1:9/a?b=c"}) {
    auto bad = args();
    bad.video_url = url;
    EXPECT_EQ(run(bad).error().value,
              "Lancement de FFmpeg impossible: adresse du média en ligne invalide")
        << url;
  }
  EXPECT_EQ(files_in(export_dir()), 0u);
}

TEST(CloudExportPath, KeepsOnlyAsciiLettersDigitsAndHyphens) {
  TempDir cache;
  EXPECT_EQ(velmiran::cloud_export_path(cache.path(), "a_b.c/d-é9").value(),
            cache.path() / "cloud-export" / "abcd-9.mp4");
  EXPECT_EQ(velmiran::cloud_export_path(cache.path(), "_./").value(),
            cache.path() / "cloud-export" / ".mp4");
  write_file(cache.path() / "cloud-export" / "x.mp4.part", "torn");
  write_file(cache.path() / "cloud-export" / "y.mp4", "kept");
  velmiran::sweep_cloud_export_partials(cache.path());
  EXPECT_EQ(tree_of(cache.path() / "cloud-export"),
            (std::vector<std::pair<std::string, std::string>>{{"y.mp4", "kept"}}));
}

}  // namespace
