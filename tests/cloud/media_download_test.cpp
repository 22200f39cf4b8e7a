#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <tuple>

#include "audio_bridge/relay/relay.hpp"
#include "cloud/base_url.hpp"
#include "cloud/media.hpp"
#include "cloud_test_support.hpp"
#include "media_server/server.hpp"
#include "speech/transcription_audio.hpp"
#include "support/cloud_stand_in.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace cloud_tests;
using namespace std::chrono_literals;
using testing_support::TempDir;

// The faults injected below are sized against these limits. An answer 700 ms late fits in
// response_timeout and pauses of 20 ms between chunks fit in chunk_timeout, while a pause of 3000
// ms exceeds it. Changing a value here can turn a recoverable fault into a lasting one, or the
// reverse.
constexpr velmiran::RelayTimings quick_relay{.request_deadline = 4s,
                                             .response_timeout = 1500ms,
                                             .chunk_timeout = 500ms,
                                             .retry_base = 10ms,
                                             .connect_timeout = 2s,
                                             .prefetch_held_bytes = 16 << 10};

// One media server on one relay for the whole program, as the application runs them.
struct RelayRig {
  // The thread starts in the constructor's body, when both members below are already built. It is
  // detached and uses `this` for as long as the server runs, so a RelayRig must not be destroyed.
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
  // Released from its owner on purpose: the object is left alive at exit, because the detached
  // thread may still be inside the server. The function's static makes it once, on first use.
  static RelayRig& running = *std::make_unique<RelayRig>().release();
  return running;
}

// Each test gets its own cache, so an export left by one is not seen by the next. What the tests
// share is the rendition uploaded as project "dl-proj" under "dl-key", which they only read.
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
    // The folder is held by a static pointer, so it is removed here instead of at program exit.
    share_.reset();
    CloudSuite::TearDownTestSuite();
  }
  // The media server's connection threads outlive a run by a moment (FFmpeg's last requests);
  // they end before the next test or the program's exit tears anything down.
  ~MediaDownload() override { std::this_thread::sleep_for(300ms); }
  MediaDownload() { use_ffmpeg(testing_support::system_ffmpeg); }
  // Can be called again within a test to put a script in FFmpeg's place for the runs that follow.
  // The ffprobe path stays the system's own.
  void use_ffmpeg(const fs::path& program) {
    velmiran::ffmpeg_state_set(ffmpeg_, {program, testing_support::system_ffprobe, "5.1", true,
                                         velmiran::FfmpegSource::system});
  }

  // The project and key in this path must stay those of the upload in SetUpTestSuite.
  static std::string bundle_url(const std::string& name) {
    return cloud().origin() + "/api/v1/projects/dl-proj/media/proxy/dl-key/" + name;
  }
  // The project id holds an underscore, a dot and an accented letter on purpose: all three are
  // dropped from the export's name, which becomes "dlproj.mp4". The duration is the caller's word,
  // reported as totalSec and used as the ceiling of processedSec.
  velmiran::CloudMediaDownloadArgs args(double duration = 3) const {
    return {"dl_proj.é", bundle_url("output_video.m3u8"), bundle_url("output_emb_0.m3u8"), token_,
            duration};
  }
  // Three outcomes: an error when the download fails, a path when it is complete, and success with
  // an empty optional when it was cancelled. Tests that need the file therefore check both ok()
  // and the value.
  velmiran::Result<std::optional<std::string>> run(const velmiran::CloudMediaDownloadArgs& args) {
    return velmiran::download_cloud_media(cache_.path(), recorder_.sink(), state_, ffmpeg_,
                                          {rig().relay, rig().server.port()}, args);
  }
  fs::path export_dir() const { return cache_.path() / "cloud-export"; }

  static inline std::string token_;
  static inline std::unique_ptr<TempDir> share_;
  TempDir cache_;  // another app's cache: the media is only online
  velmiran::FfmpegState ffmpeg_;
  // Both run() and cancel_cloud_media_download take this object, which is how a cancel from the
  // test's thread reaches a download running on another.
  velmiran::CloudDownloadState state_;
  Recorder recorder_;
};

TEST_F(MediaDownload, OnlineMediaBecomesOneLocalFileWithTheSamePictureAndSound) {
  const auto got = run(args());
  ASSERT_TRUE(got.ok()) << got.error().value;
  ASSERT_TRUE(got.value());
  EXPECT_EQ(*got.value(), (export_dir() / "dlproj.mp4").string());
  // Decoded content is compared because the bytes of the files cannot match: one is an MP4, the
  // other a playlist of segments.
  EXPECT_EQ(decoded_md5(*got.value(), "0:v:0"),
            decoded_md5((share_->path() / "output_video.m3u8").string(), "0:v:0"));
  EXPECT_EQ(decoded_md5(*got.value(), "0:a:0"),
            decoded_md5((share_->path() / "output_emb_0.m3u8").string(), "0:a:0"));
  // Only the finished file may remain; the playlist copies and other working files of the run are
  // gone by now.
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

  // Takes the project id as it was given to the download, not the shortened file name, and must
  // arrive at the same path.
  velmiran::cleanup_cloud_media_download(cache_.path(), "dl_proj.é");
  EXPECT_EQ(files_in(export_dir()), 0u);
}

TEST_F(MediaDownload, TheTokenNeverReachesFfmpegsCommandLine) {
  RecordingFfmpeg recording;
  use_ffmpeg(recording.path());
  ASSERT_TRUE(run(args()).ok());
  // The script overwrites its record at each start, so this is the command line of the latest run,
  // one argument a line.
  const auto argv = recording.arguments();
  // Beyond the token itself, neither the header's name nor the cloud's address may appear: FFmpeg
  // is to have nothing to do with the service directly.
  EXPECT_EQ(argv.find(token_), std::string::npos);
  EXPECT_EQ(argv.find("Authorization"), std::string::npos);
  EXPECT_EQ(argv.find(cloud().origin()), std::string::npos);
  // Both playlists are read from copies in the export folder.
  const std::regex local("-i\n" + export_dir().string() +
                         "/dlproj\\.mp4\\.[0-9a-f-]{36}\\.(video\\.part/output_video|audio\\.part/"
                         "output_emb_0)\\.m3u8\n");
  // One match for the picture and one for the sound. The 36 hexadecimal digits and hyphens are an
  // identifier in the working names, which sit beside the final "dlproj.mp4".
  EXPECT_EQ(
      std::distance(std::sregex_iterator(argv.begin(), argv.end(), local), std::sregex_iterator()),
      2)
      << argv;
  // FFmpeg must not inherit the program's standard input, where it could take stray bytes for
  // keyboard commands.
  EXPECT_EQ(recording.standard_input(), "/dev/null\n");
}

// Audio of a bundle for a transcription, for a member without the media: read through the
// relay, with the token there and never on FFmpeg's command line.
TEST_F(MediaDownload, TranscriptionAudioOfAnOnlineTrackIsReadThroughTheRelay) {
  RecordingFfmpeg recording;
  use_ffmpeg(recording.path());
  const velmiran::CloudMediaRelay relay{rig().relay, rig().server.port()};
  velmiran::override_cloud_origin(cloud().origin());
  // The override outlives the call that sets it, so it is undone by a destructor: a failed ASSERT
  // returns from the test early and would skip a plain statement at the end.
  struct Unset {
    ~Unset() { velmiran::override_cloud_origin(""); }
  } unset;
  const auto extracted = velmiran::extract_audio_for_transcription(
      cache_.path(), ffmpeg_, {bundle_url("output_emb_0.m3u8"), 0, 0.5, 2.0, token_}, &relay);
  ASSERT_TRUE(extracted.ok()) << extracted.error().value;
  // The request is for the span from 0.5 s to 2.0 s, hence 1.5 s, not the 3 s of the whole track.
  EXPECT_NEAR(extracted.value().duration_seconds, 1.5, 0.1);
  const auto argv = recording.arguments();
  const auto relayed =
      "http://127.0.0.1:" + std::to_string(rig().server.port()) + "/_native_audio/";
  // The arguments are stored one a line, so "-i" followed by a line break ties the relay's address
  // to FFmpeg's input and not to some other option.
  EXPECT_NE(argv.find("-i\n" + relayed), std::string::npos) << argv;
  EXPECT_EQ(argv.find(token_), std::string::npos);
  EXPECT_EQ(argv.find(cloud().origin()), std::string::npos);

  // The token goes to the service alone; an address that names no playlist, or no relay to read
  // it through, is refused at once.
  const std::string elsewhere = "file:///etc/output_emb_0.m3u8";
  // Each case spoils one thing. The first names a segment, the second has a good playlist name at
  // an address outside the service, and the third is the address that worked above, but with no
  // relay.
  for (const auto& [url, through, refusal] :
       std::vector<std::tuple<std::string, const velmiran::CloudMediaRelay*, std::string>>{
           {bundle_url("v000.ts"), &relay, "Adresse du média en ligne invalide"},
           {elsewhere, &relay,
            "Adresse de flux refusée : seul le service cloud reçoit son jeton (" + elsewhere + ")"},
           {bundle_url("output_emb_0.m3u8"), nullptr, "Adresse du média en ligne invalide"}}) {
    const auto refused = velmiran::extract_audio_for_transcription(
        cache_.path(), ffmpeg_, {url, 0, {}, {}, token_}, through);
    ASSERT_FALSE(refused.ok()) << url;
    EXPECT_EQ(refused.error().value, refusal) << url;
  }
}

// Segments that need an init section (or a key) do not stand alone: FFmpeg reads that playlist
// through the relay's address.
TEST_F(MediaDownload, PlaylistsWithInitSectionsAreReadThroughTheRelay) {
  TempDir share;
  const auto folder = share.path().string() + "/";
  // Only the picture gets fMP4 segments with an init section. The sound below stays in TS, so one
  // download goes through both ways of reading a playlist.
  ffmpeg({"-f",
          "lavfi",
          "-i",
          "testsrc=d=2:s=320x180:r=25",
          "-c:v",
          "libx264",
          "-preset",
          "ultrafast",
          "-g",
          "25",
          "-f",
          "hls",
          "-hls_time",
          "1",
          "-hls_playlist_type",
          "vod",
          "-hls_segment_type",
          "fmp4",
          "-hls_fmp4_init_filename",
          "vinit.mp4",
          "-hls_segment_filename",
          folder + "v%03d.m4s",
          folder + "output_video.m3u8"});
  ffmpeg({"-f", "lavfi", "-i", "sine=d=2", "-c:a", "aac", "-f", "hls", "-hls_time", "1",
          "-hls_playlist_type", "vod", "-hls_segment_filename", folder + "a%03d.ts",
          folder + "output_emb_0.m3u8"});
  // Checks the premise: without an init section in the playlist, the rest would pass or fail for
  // reasons unrelated to this case.
  ASSERT_NE(read_file(share.path() / "output_video.m3u8").find("#EXT-X-MAP:URI=\"vinit.mp4\""),
            std::string::npos);
  Recorder ignored;
  TempDir cache;
  ASSERT_TRUE(
      velmiran::upload_project_media(cache.path(), ignored.sink(),
                                     {"fm-proj", folder, "fm-key", token_, cloud().origin()})
          .ok());
  RecordingFfmpeg recording;
  use_ffmpeg(recording.path());
  const auto url = cloud().origin() + "/api/v1/projects/fm-proj/media/proxy/fm-key/";
  const auto got =
      run({"fm-proj", url + "output_video.m3u8", url + "output_emb_0.m3u8", token_, 2});
  ASSERT_TRUE(got.ok()) << got.error().value;
  EXPECT_EQ(decoded_md5(*got.value(), "0:v:0"), decoded_md5(folder + "output_video.m3u8", "0:v:0"));
  EXPECT_EQ(decoded_md5(*got.value(), "0:a:0"), decoded_md5(folder + "output_emb_0.m3u8", "0:a:0"));
  const auto argv = recording.arguments();
  const auto relay = "http://127.0.0.1:" + std::to_string(rig().server.port()) + "/_native_audio/";
  // The picture's input is the relay's address, while the sound's, checked next, is still a local
  // copy in the export folder.
  EXPECT_NE(argv.find("-i\n" + relay), std::string::npos) << argv;
  EXPECT_NE(argv.find("-i\n" + export_dir().string() + "/fm-proj.mp4."), std::string::npos) << argv;
  EXPECT_EQ(argv.find(token_), std::string::npos);
}

// Each packet's times and key flag of stream `map` of `file`, as ffprobe lists them.
std::string packet_times(const std::string& file, const std::string& map) {
  std::string error;
  // Prints one line per packet without a section name, so two files can be compared as plain
  // strings, and a mismatch shows the packets that differ.
  const auto run = velmiran::platform::run_to_end(
      {testing_support::system_ffprobe.string(), "-v", "error", "-select_streams", map,
       "-show_entries", "packet=pts,dts,duration,flags", "-of", "csv=p=0", file},
      std::chrono::seconds(60), error);
  EXPECT_EQ(run.exit.code, 0) << run.stderr_text << error;
  return run.stdout_text;
}

// A share folder of `seconds` of picture coded with `codec` and of sound, one-second segments,
// uploaded under `key`; the bundle's address of its files.
std::string uploaded_share(const fs::path& folder, const std::string& key,
                           std::vector<std::string> codec, int seconds = 3) {
  // Builds the output half of an FFmpeg command. It is kept apart because FFmpeg applies options
  // to the next file named, so these have to follow the input and the codec's options.
  const auto hls = [&](const std::string& segments, const std::string& playlist) {
    return std::vector<std::string>{"-f",
                                    "hls",
                                    "-hls_time",
                                    "1",
                                    "-hls_playlist_type",
                                    "vod",
                                    "-hls_segment_filename",
                                    (folder / segments).string(),
                                    (folder / playlist).string()};
  };
  const auto duration = std::to_string(seconds);
  std::vector<std::string> picture{"-f", "lavfi", "-i",
                                   "testsrc=d=" + duration + ":s=320x180:r=25"};
  // The codec's options must allow a cut every second. The callers pass "-g 25", which at 25
  // frames a second puts a key frame at least once a second, where a segment can start.
  picture.insert(picture.end(), codec.begin(), codec.end());
  const auto video = hls("v%03d.ts", "output_video.m3u8");
  picture.insert(picture.end(), video.begin(), video.end());
  ffmpeg(picture);
  std::vector<std::string> sound{"-f", "lavfi", "-i", "sine=d=" + duration, "-c:a", "aac"};
  const auto audio = hls("a%03d.ts", "output_emb_0.m3u8");
  sound.insert(sound.end(), audio.begin(), audio.end());
  ffmpeg(sound);
  // The key comes back as it was given; the callers upload the folder themselves, after changing
  // it if they need to.
  return key;
}

// The picture reaches the file as FFmpeg copies it from the share folder itself: the same
// frames, times and key frames, whether it is H.264 (here with B-frames and a cropped height)
// or another codec.
TEST_F(MediaDownload, ThePictureKeepsItsFramesAndTimesWhateverItsCodec) {
  // The height of 180 matters for H.264: it is coded in rows of 16 lines, so 12 rows make 192
  // lines, of which 12 are cropped. B-frames make the decoding order differ from the display
  // order, so pts and dts are not the same.
  const struct {
    const char* what;
    std::vector<std::string> codec;
  } cases[] = {
      {"H.264, B-frames",
       {"-c:v", "libx264", "-preset", "fast", "-bf", "3", "-g", "25", "-pix_fmt", "yuv420p"}},
      {"MPEG-2", {"-c:v", "mpeg2video", "-g", "25"}},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir share;
    // A key of its own for each round ("shape-0", "shape-1") keeps the second codec from being
    // served the first one's upload. The project stays the same, so both rounds export to the same
    // file name.
    const auto key = "shape-" + std::to_string(round++);
    uploaded_share(share.path(), key, c.codec);
    Recorder ignored;
    TempDir cache;
    ASSERT_TRUE(velmiran::upload_project_media(
                    cache.path(), ignored.sink(),
                    {"shape-proj", share.path().string(), key, token_, cloud().origin()})
                    .ok());
    const auto url = cloud().origin() + "/api/v1/projects/shape-proj/media/proxy/" + key + "/";
    const auto got =
        run({"shape-proj", url + "output_video.m3u8", url + "output_emb_0.m3u8", token_, 3});
    ASSERT_TRUE(got.ok()) << got.error().value;
    ASSERT_TRUE(got.value());
    const auto reference = (share.path() / "reference.mp4").string();
    // The yardstick is FFmpeg's own stream copy of the local playlists, with no relay or cloud
    // between.
    ffmpeg({"-i", (share.path() / "output_video.m3u8").string(), "-i",
            (share.path() / "output_emb_0.m3u8").string(), "-map", "0:v:0", "-map", "1:a:0", "-c",
            "copy", reference});
    EXPECT_EQ(decoded_md5(*got.value(), "0:v:0"), decoded_md5(reference, "0:v:0"));
    EXPECT_EQ(decoded_md5(*got.value(), "0:a:0"), decoded_md5(reference, "0:a:0"));
    // The MD5 covers the decoded data but not its timing. A picture shifted against the sound, or
    // a lost key flag, would show only in these packet lists.
    EXPECT_EQ(packet_times(*got.value(), "v:0"), packet_times(reference, "v:0"));
    EXPECT_EQ(packet_times(*got.value(), "a:0"), packet_times(reference, "a:0"));
  }
}

// A picture segment that is not TS at all (FFmpeg would pass over it) fails the download.
TEST_F(MediaDownload, APictureSegmentThatIsNotTsFailsTheDownload) {
  TempDir share;
  uploaded_share(share.path(), "garbled", {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25"});
  // TS packets start with the byte 0x47, the letter G, which does not occur in this text, so no
  // packet start can be found by chance. The phrase is 25 bytes long, so 1600 copies give 40000
  // bytes.
  std::string garbage;
  while (garbage.size() < 40000) garbage += "pas un flux de transport ";
  // Replaces the second of the three segments after encoding and before the upload. The playlist
  // still lists it, and its neighbours stay good.
  write_file(share.path() / "v001.ts", garbage);
  Recorder ignored;
  TempDir cache;
  ASSERT_TRUE(velmiran::upload_project_media(
                  cache.path(), ignored.sink(),
                  {"garbled-proj", share.path().string(), "garbled", token_, cloud().origin()})
                  .ok());
  const auto url = cloud().origin() + "/api/v1/projects/garbled-proj/media/proxy/garbled/";
  const auto got =
      run({"garbled-proj", url + "output_video.m3u8", url + "output_emb_0.m3u8", token_, 3});
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().value.get<std::string>().starts_with(
      "FFmpeg a échoué (téléchargement du média en ligne).\n"))
      << got.error().value;
  EXPECT_EQ(files_in(export_dir()), 0u);
}

TEST_F(MediaDownload, InterruptedSegmentsAreFetchedAgain) {
  // Each fault is one the relay should get over within its limits: a refusal, a cut before or
  // inside the body (5000 bytes of a segment several times that), an answer 700 ms late, and a
  // body in chunks of 4096 bytes with 20 ms between them.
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
    // The count of 2 makes the fault pass, so a repeated request gets the segment. Tests of
    // lasting loss give -1 instead.
    cloud().fail("GET", "/dl-key/v001\\.ts$", c.rule, 2);
    const auto got = run(args());
    cloud().clear_failures();
    ASSERT_TRUE(got.ok()) << got.error().value;
    EXPECT_EQ(decoded_md5(*got.value(), "0:v:0"),
              decoded_md5((share_->path() / "output_video.m3u8").string(), "0:v:0"));
  }
}

// The relay holds at most 16 KiB fetched ahead (a segment here is about 30 KB). While the first
// segment is slow to come, the ones after it wait within that bound and no further segment is
// asked for; the first still comes through, past the bound, and the file is whole.
TEST_F(MediaDownload, SegmentsFetchedAheadWaitWithinTheBoundWhileTheFirstIsLate) {
  TempDir share;
  // Eight seconds give segments v000 to v007, enough for a reader without a bound to run well
  // ahead of the first.
  uploaded_share(share.path(), "ahead", {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25"}, 8);
  Recorder ignored;
  TempDir cache;
  ASSERT_TRUE(velmiran::upload_project_media(
                  cache.path(), ignored.sink(),
                  {"ahead-proj", share.path().string(), "ahead", token_, cloud().origin()})
                  .ok());
  const auto url = cloud().origin() + "/api/v1/projects/ahead-proj/media/proxy/ahead/";
  // The delay of 1200 ms is longer than the 700 ms the test waits before looking, yet shorter than
  // the relay's response_timeout of 1500 ms, so the first segment is late without being lost.
  cloud().fail("GET", "/ahead/v000\\.ts$", {{"delayMs", 1200}}, 1);
  auto running = std::async(std::launch::async, [&] {
    return run({"ahead-proj", url + "output_video.m3u8", url + "output_emb_0.m3u8", token_, 8});
  });
  std::this_thread::sleep_for(700ms);
  // Taken while v000 is still held back. Requests for v001 to v003 are tolerated, but one for v004
  // or later means that fetching ahead did not stop at the bound.
  const auto asked_early = cloud().requests("GET", "/ahead/v00[4-7]\\.ts$");
  const bool ended = running.wait_for(30s) == std::future_status::ready;
  // A future from std::async waits for its task when destroyed. If the download were stuck, the
  // failed ASSERT below would hang the test program, so the task is cancelled first.
  if (!ended) velmiran::cancel_cloud_media_download(state_);
  cloud().clear_failures();
  ASSERT_TRUE(ended) << "the download waits on itself";
  EXPECT_TRUE(asked_early.empty()) << asked_early.dump();
  const auto got = running.get();
  ASSERT_TRUE(got.ok()) << got.error().value;
  ASSERT_TRUE(got.value());
  EXPECT_EQ(decoded_md5(*got.value(), "0:v:0"),
            decoded_md5((share.path() / "output_video.m3u8").string(), "0:v:0"));
  EXPECT_EQ(decoded_md5(*got.value(), "0:a:0"),
            decoded_md5((share.path() / "output_emb_0.m3u8").string(), "0:a:0"));
}

TEST_F(MediaDownload, LostMediaFailsWithFfmpegsWordsAndLeavesNoFile) {
  // Matches the sound segments only and lasts until cleared, so the picture is available while no
  // sound arrives at all.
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
  // The same segment is lost in three ways: refused outright, cut at 5000 bytes on each try, and
  // stalled for 3000 ms between chunks, beyond the relay's chunk_timeout of 500 ms. The segments
  // around it are good, so FFmpeg has something to go on with.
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
    // A shortened file must not be left where a finished export would be.
    EXPECT_EQ(files_in(export_dir()), 0u);
  }
}

TEST_F(MediaDownload, CancelEndsAWaitingDownloadAndRemovesItsFile) {
  // Holds back each answer for the bundle by a second, so the download is still waiting when the
  // cancel comes.
  cloud().fail("GET", "/dl-key/", {{"delayMs", 1000}}, -1);
  velmiran::cancel_cloud_media_download(state_);  // an earlier cancel does not stop the next run
  auto running = std::async(std::launch::async, [this] { return run(args()); });
  // Gives the other thread time to start. A cancel made before the run begins is dropped, as the
  // earlier one shows, and the download would then go on to its end.
  std::this_thread::sleep_for(300ms);
  const auto asked = std::chrono::steady_clock::now();
  velmiran::cancel_cloud_media_download(state_);
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  // The cancel has to interrupt the wait; a download that first sat through its delayed requests
  // would overrun this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  cloud().clear_failures();
  const auto got = running.get();
  ASSERT_TRUE(got.ok()) << got.error().value;
  // Success with no path: a cancel is not reported as an error.
  EXPECT_FALSE(got.value());
  EXPECT_EQ(files_in(export_dir()), 0u);
}

// An FFmpeg that writes the given error stream, creates its output when it succeeds, and exits
// with the given code.
class ScriptedFfmpeg {
 public:
  ScriptedFfmpeg(const std::string& error_stream, int code) {
    // The empty loop leaves `last` holding the final argument, which is FFmpeg's output path. With
    // code 0 the script creates that file empty, so the download finds an output; with another
    // code it writes nothing there.
    write_file(path(), "#!/bin/sh\nfor last; do :; done\ncat \"$0.err\" >&2\n" +
                           std::string(code == 0 ? ": > \"$last\"\n" : "") + "exit " +
                           std::to_string(code) + "\n");
    // The text is kept in a file beside the script, found as "$0.err", so quotes, carriage returns
    // and percent signs reach the error stream without any shell quoting.
    write_file(folder_.path() / "ffmpeg.err", error_stream);
    fs::permissions(path(), fs::perms::owner_all);
  }
  fs::path path() const { return folder_.path() / "ffmpeg"; }

 private:
  TempDir folder_;
};

TEST_F(MediaDownload, ProgressAndFailureTextComeFromFfmpegsErrorStream) {
  // Runs one download on the given error stream and returns its progress events, with a recorder
  // of its own so that calls do not mix. In the first call six lines give four events: 1500000 is
  // 1.5 s, 9000000 is 9 s and is held to the duration of 3, -5 becomes 0, and 250000 is 0.25 s
  // despite the spaces around it. N/A and the speed line give none.
  const auto events = [this](const std::string& error_stream, double duration) {
    ScriptedFfmpeg scripted(error_stream, 0);
    use_ffmpeg(scripted.path());
    Recorder recorder;
    const auto got =
        velmiran::download_cloud_media(cache_.path(), recorder.sink(), state_, ffmpeg_,
                                       {rig().relay, rig().server.port()}, args(duration));
    EXPECT_TRUE(got.ok() && got.value()) << (got.ok() ? "cancelled" : got.error().value.dump());
    velmiran::cleanup_cloud_media_download(cache_.path(), "dl_proj.é");
    return Json(recorder.payloads(velmiran::download_progress_event));
  };
  // Both keys are microseconds; values are kept within 0 and the duration; N/A gives nothing.
  EXPECT_EQ(events("out_time_us=1500000\nout_time_ms=9000000\r\nout_time_us=-5\n"
                   "out_time_us=N/A\nout_time_ms= 250000 \nspeed=1x\n",
                   3),
            Json::parse(R"([{"processedSec":1.5,"totalSec":3.0},{"processedSec":3.0,"totalSec":3.0},
                            {"processedSec":0.0,"totalSec":3.0},{"processedSec":0.25,"totalSec":3.0}])"));
  // A duration of zero or below is reported as 0, which is then also the ceiling, so the 2 s
  // FFmpeg announces become 0. An event is still sent.
  EXPECT_EQ(events("out_time_us=2000000\n", 0),
            Json::parse(R"([{"processedSec":0.0,"totalSec":0.0}])"));
  EXPECT_EQ(events("out_time_us=2000000\n", -1),
            Json::parse(R"([{"processedSec":0.0,"totalSec":0.0}])"));

  const auto failure = [this](const std::string& error_stream) {
    ScriptedFfmpeg scripted(error_stream, 1);
    use_ffmpeg(scripted.path());
    return run(args()).error().value.get<std::string>();
  };
  std::string log;
  std::string last_forty;
  // Each round adds an indented error line ending in CRLF, a progress line and a blank one. Only
  // error lines count towards the limit of forty: of 45, numbers 6 to 45 remain, with their
  // indentation kept and the carriage return removed.
  for (int line = 1; line <= 45; ++line) {
    log += "  erreur " + std::to_string(line) + "\r\nframe=" + std::to_string(line) + "\n\n";
    if (line > 5) last_forty += (line > 6 ? "\n  erreur " : "  erreur ") + std::to_string(line);
  }
  EXPECT_EQ(failure(log + "out_time_us=N/A\n"),
            "FFmpeg a échoué (téléchargement du média en ligne).\n" + last_forty);
  // With nothing but progress and blank lines, the message is its heading and line break alone.
  EXPECT_EQ(failure("progress=end\n   \n"),
            "FFmpeg a échoué (téléchargement du média en ligne).\n");
  EXPECT_EQ(files_in(export_dir()), 0u);
}

TEST_F(MediaDownload, AnAddressWithoutAPlaylistNameIsRefusedBeforeFfmpeg) {
  // None of these ends in a playlist's name: the first has no scheme or host, the second has an
  // empty path, and the third names "a" followed by a query. The sound's address stays good, so
  // the refusal is due to the picture's.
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
  // Characters outside the allowed set are dropped, not replaced. The slash goes too, so a project
  // id cannot lead out of the export folder. Different ids can end up with the same name, as "a_b"
  // and "ab" would.
  EXPECT_EQ(velmiran::cloud_export_path(cache.path(), "a_b.c/d-é9").value(),
            cache.path() / "cloud-export" / "abcd-9.mp4");
  // An id with no allowed character still gives a path, whose file name is the extension alone.
  EXPECT_EQ(velmiran::cloud_export_path(cache.path(), "_./").value(),
            cache.path() / "cloud-export" / ".mp4");
  write_file(cache.path() / "cloud-export" / "x.mp4.part", "torn");
  const auto segments = cache.path() / "cloud-export" / "x.mp4.0190aaaa.video.part";
  fs::create_directories(segments);
  write_file(segments / "0", "fetched ahead");
  write_file(cache.path() / "cloud-export" / "y.mp4", "kept");
  // Both kinds of leftover must go: the partial file, and the working folder along with the
  // segment inside it. The finished export of another project stays as it was.
  velmiran::sweep_cloud_export_partials(cache.path());
  EXPECT_EQ(tree_of(cache.path() / "cloud-export"),
            (std::vector<std::pair<std::string, std::string>>{{"y.mp4", "kept"}}));
}

}  // namespace
