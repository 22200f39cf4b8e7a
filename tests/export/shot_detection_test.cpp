// Shot detection with the real FFmpeg, on a local file and on a cloud bundle read through the
// relay, and the encoder availability it relies on.

#include "export/shot_detection.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <future>
#include <iterator>

#include "cloud/base_url.hpp"
#include "cloud/cloud_test_support.hpp"
#include "export/encoders.hpp"
#include "export/export_test_support.hpp"
#include "support/cloud_relay_rig.hpp"
#include "support/fake_ffmpeg.hpp"

namespace velmiran {
namespace {

// Tests use the resolved FFmpeg of the base class, and share one detection state and one event log
// across the calls of a test.
class ShotDetectionTest : public export_test::PrivateTempTest {
 protected:
  void SetUp() override {
    cuts();  // before TMPDIR moves to the test's own folder
    PrivateTempTest::SetUp();
  }
  // Red, blue, then a test pattern, two seconds each: cuts at 2 s and 4 s.
  static const std::filesystem::path& cuts() {
    // Both statics are built on the first call and last until the program ends, the folder first
    // because the lambda writes into it. Were the folder made inside a test's own directory, it
    // would go with that test while later ones still used the path.
    static testing_support::TempDir folder;
    static const auto file = [] {
      const auto path = folder.path() / "cuts.mp4";
      std::string error;
      const auto made = platform::run_to_end({export_test::system_ffmpeg.string(),
                                              "-y",
                                              "-v",
                                              "error",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "color=c=red:s=320x240:r=25:d=2",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "color=c=blue:s=320x240:r=25:d=2",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "testsrc=s=320x240:r=25:d=2",
                                              "-filter_complex",
                                              "[0:v][1:v][2:v]concat=n=3:v=1:a=0[v]",
                                              "-map",
                                              "[v]",
                                              "-c:v",
                                              "libx264",
                                              "-pix_fmt",
                                              "yuv420p",
                                              path.string()},
                                             std::chrono::seconds(60), error);
      // Throwing leaves the static unset, so the next test tries again instead of reading a video
      // that was never made.
      if (made.exit.code != 0) throw std::runtime_error(made.stderr_text);
      return path;
    }();
    return file;
  }
  ShotDetectionState state_;
  export_test::EventLog log_;
};

TEST_F(ShotDetectionTest, FindsTheCutsOfALocalVideo) {
  auto times = detect_shots(state_, ffmpeg_state_, {cuts().string(), 0.3f, 6.0}, std::nullopt,
                            nullptr, log_.sink());
  ASSERT_TRUE(times.ok()) << times.error().value.dump();
  // At 25 fps the cuts fall on frames 50 and 100, which are exactly 2 and 4 seconds, so the
  // doubles can be compared without a tolerance.
  EXPECT_EQ(times.value(), (std::vector<double>{2, 4}));
  const auto events = log_.named("shot-detection-progress");
  ASSERT_FALSE(events.empty());
  // Compared as text, so the order of the keys and the form 1.0 are checked too.
  EXPECT_EQ(events.back().dump(), R"({"progress":1.0,"foundCount":2})");
  // Starts at 1 because each event is compared with the one before it; progress may stand still
  // but not go back.
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_GE(events[i]["progress"].get<double>(), events[i - 1]["progress"].get<double>());
  }
  // A flag left up would make the next detection on this state be refused as already running.
  EXPECT_FALSE(state_.running.load());
}

// A member without the video reads the picture of the cloud's bundle through the relay, which
// holds the token: FFmpeg's command line names neither the token nor the service.
TEST_F(ShotDetectionTest, ACloudBundlesPictureIsReadThroughTheRelay) {
  auto& cloud = testing_support::rig();
  // The stream is copied and not encoded again, so the cuts stay at 2 s and 4 s and the local
  // test's expected times hold here too.
  cloud_tests::ffmpeg({"-i", cuts().string(), "-c", "copy", "-f", "hls", "-hls_time", "1",
                       "-hls_playlist_type", "vod", "-hls_segment_filename",
                       (cloud.media.path() / "cuts%d.ts").string(),
                       (cloud.media.path() / "cuts.m3u8").string()});
  cloud.sign_in("s3cret");
  const CloudMediaRelay relay{cloud.relay, cloud.server.port()};
  const auto url = cloud.host->origin() + "/api/v1/projects/p1/media/proxy/k1/cuts.m3u8";
  // This FFmpeg keeps the arguments it was started with, which are read back below to look for the
  // token and the service's address.
  cloud_tests::RecordingFfmpeg recording;
  FfmpegState recorded;
  ffmpeg_state_set(
      recorded, {recording.path(), export_test::system_ffprobe, "5.1", true, FfmpegSource::system});
  // The override outlasts the call that sets it, so the destructor makes the second call even when
  // a failed ASSERT_TRUE leaves the test early.
  struct Origin {
    explicit Origin(const std::string& origin) { override_cloud_origin(origin); }
    ~Origin() { override_cloud_origin(""); }
  };

  // Counted before the refused call: an unchanged count afterwards shows that nothing was sent,
  // which the error text alone would not.
  const auto asked = cloud.host->requests().size();
  {
    // The inner block ends this override before the next one begins. If both lived together, the
    // destructor of this one would run later and undo the service's own origin.
    const Origin elsewhere("https://cloud.example");
    auto refused = detect_shots(state_, recorded, {url, 0.3f, 8.0}, "s3cret", &relay, log_.sink());
    EXPECT_EQ(refused.error().value,
              "Adresse de flux refusée : seul le service cloud reçoit son jeton (" + url + ")");
    EXPECT_EQ(cloud.host->requests().size(), asked) << "the token went to another host";
  }
  const Origin service(cloud.host->origin());
  auto times = detect_shots(state_, recorded, {url, 0.3f, 8.0}, "s3cret", &relay, log_.sink());
  ASSERT_TRUE(times.ok()) << times.error().value.dump();
  EXPECT_EQ(times.value(), (std::vector<double>{2, 4}));
  // A request for a segment shows that the relay serves the media behind the playlist as well as
  // the playlist.
  EXPECT_GT(cloud.host->requests_for("cuts0.ts"), 0u);
  for (const auto& request : cloud.host->requests()) EXPECT_TRUE(request.at("authorized"));
  const auto argv = recording.arguments();
  // The recorded arguments stand one per line, hence the newline after -i. The input must be the
  // relay's address on this machine, at the port of its server.
  EXPECT_NE(
      argv.find("-i\nhttp://127.0.0.1:" + std::to_string(cloud.server.port()) + "/_native_audio/"),
      std::string::npos)
      << argv;
  EXPECT_EQ(argv.find("s3cret"), std::string::npos);
  EXPECT_EQ(argv.find(cloud.host->origin()), std::string::npos);

  // An address that names no playlist, or no relay to read it through, is refused at once; and
  // without a token an address is no local file: FFmpeg never fetches it.
  const auto fetched = cloud.host->requests().size();
  // The same service and folder as the playlist, but a .ts segment, so only the kind of file can
  // cause the refusal.
  const auto segment = cloud.host->origin() + "/api/v1/projects/p1/media/proxy/k1/cuts0.ts";
  EXPECT_EQ(detect_shots(state_, recorded, {segment, 0.3f, 8.0}, "s3cret", &relay, log_.sink())
                .error()
                .value,
            "Adresse du média en ligne invalide");
  EXPECT_EQ(detect_shots(state_, recorded, {url, 0.3f, 8.0}, "s3cret", nullptr, log_.sink())
                .error()
                .value,
            "Adresse du média en ligne invalide");
  EXPECT_EQ(detect_shots(state_, recorded, {url, 0.3f, 8.0}, "", &relay, log_.sink()).error().value,
            "Chemin de média invalide (un chemin absolu est attendu) : " + url);
  // One count covers the three refusals above: none of them may reach the host.
  EXPECT_EQ(cloud.host->requests().size(), fetched);
}

TEST_F(ShotDetectionTest, CancelStopsTheRunAndArgumentsFollowTheEncoders) {
  // detect_shots returns only when the run ends, so it needs a thread of its own here. The future
  // from std::async waits for it on destruction, so the captured references stay valid even if a
  // check fails.
  auto run = std::async(std::launch::async, [&] {
    return detect_shots(state_, ffmpeg_state_, {source_.string(), 0.3f, 20.0}, std::nullopt,
                        nullptr, log_.sink());
  });
  while (!state_.running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Asked only after running was seen up, so this call meets the first one. It shares the same
  // state, which allows one detection at a time.
  EXPECT_EQ(detect_shots(state_, ffmpeg_state_, {source_.string(), 0.3f, 20.0}, std::nullopt,
                         nullptr, log_.sink())
                .error()
                .value,
            "Une détection de plans est déjà en cours");
  state_.cancel->store(true);
  EXPECT_EQ(run.get().error().value, "cancelled");
  // run.get() has waited for the detection to end, so the log is complete. A cancelled run must
  // not report 1.0, which the page would take as finished.
  for (const auto& event : log_.named("shot-detection-progress")) EXPECT_LT(event["progress"], 1.0);

  EncoderAvailability amf_and_qsv;
  amf_and_qsv.amf = amf_and_qsv.qsv = true;
  // The threshold 1.5 is brought down to 0.990 and, further down, -1 is brought up to 0.010. With
  // only amf and qsv the input follows -nostdin directly, so neither adds a decoding option.
  const auto args = shot_detection_args({"v.mp4", 1.5f, 0}, amf_and_qsv, {"-i", "v.mp4"});
  EXPECT_EQ(args, (std::vector<std::string>{"-hide_banner", "-nostats", "-nostdin", "-i", "v.mp4",
                                            "-vf", "select='gt(scene,0.990)',showinfo", "-an", "-f",
                                            "null", "-", "-progress", "pipe:2"}));
  EncoderAvailability nvenc;
  nvenc.nvenc = true;
  // Three general options take places 0 to 2, then nvenc adds an option with its value cuda at 4.
  // The input is empty here, so -vf comes at 5 and its filter at 6.
  EXPECT_EQ(shot_detection_args({"v", -1, 0}, nvenc, {})[4], "cuda");
  EXPECT_EQ(shot_detection_args({"v", -1, 0}, nvenc, {})[6], "select='gt(scene,0.010)',showinfo");
  EXPECT_EQ(
      *shot_time_of_line("[Parsed_showinfo_1 @ 0x1] n:   0 pts:  51200 pts_time:2.04 duration"),
      2.04);
  // A negative time gives no value, so it cannot become a shot before the start of the video.
  EXPECT_FALSE(shot_time_of_line("pts_time:-1"));
}

TEST_F(ShotDetectionTest, EncoderAvailabilityIsDetectedOncePerFfmpeg) {
  const auto real = detect_encoders_cached(export_test::system_ffmpeg);
  EXPECT_TRUE(real.software);
  EXPECT_TRUE(real.software_hevc);
  EXPECT_FALSE(real.videotoolbox || real.amf);
  EXPECT_EQ(encode(real).size(), 10u);
  EXPECT_EQ(encode(real).begin().key(), "videotoolbox");
  // An encoder given by name is returned unchanged; the path leads to no FFmpeg, so only "auto"
  // depends on detection.
  EXPECT_EQ(choose_export_encoder("libx264", "/nowhere"), "libx264");

  testing_support::FakeFfmpeg fake("qsv");
  EXPECT_EQ(choose_export_encoder("auto", fake.ffmpeg()), "qsv");
  // The count is taken after the first detection. The fake has its own path, so the result held
  // for the real FFmpeg is not reused for it.
  const auto calls = fake.calls().size();
  EXPECT_EQ(calls, 10u);
  EXPECT_EQ(choose_export_encoder("auto", fake.ffmpeg()), "qsv");
  EXPECT_EQ(fake.calls().size(), calls);  // the second detection starts no process

  FfmpegState late;
  // FFmpeg becomes known only after about 120 ms, while the detection below already waits, looking
  // every 20 ms. The thread uses late and fake by reference, so it must be joined before they go.
  std::thread resolve([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ffmpeg_state_set(late, {fake.ffmpeg(), fake.ffprobe(), "5.1", false, FfmpegSource::system});
  });
  EXPECT_TRUE(detect_video_encoders(late, {std::chrono::milliseconds(20), 600}).value().qsv);
  resolve.join();
  FfmpegState never;
  // With 3 looks 1 ms apart and a state that is never set, the wait ends in an error instead of
  // going on for ever.
  EXPECT_EQ(detect_video_encoders(never, {std::chrono::milliseconds(1), 3}).error().value,
            "FFmpeg setup did not complete in time");
}

}  // namespace
}  // namespace velmiran
