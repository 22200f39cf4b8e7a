/*
 * Checks cloud waveforms at three levels: the bytes of a blob, the peaks taken from audio, and the
 * exchange with a cloud service. `blob` builds encoded waveforms in memory, which the byte tests
 * rewrite, validate and offer as cache files, while the peak tests run FFmpeg on generated tones
 * and count peaks per tile. The transfer tests share a fixture: an upload uses the local cache
 * when its recorded identity matches and computes the peaks otherwise, and a download replaces the
 * cache file when the answer records the expected source. A test that wants a cache hit must write
 * the file before it uploads.
 */
#include "cloud/waveforms.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cloud_test_support.hpp"
#include "media_cache/waveforms.hpp"
#include "platform/base64.hpp"
#include "support/app_support.hpp"
#include "support/cloud_stand_in.hpp"
#include "support/temp_dir.hpp"
#include "support/temporary_home.hpp"

namespace {

using namespace cloud_tests;
using testing_support::TempDir;

// A blob of `tiles` tiles of `peaks` peaks each, recording `source`.
std::string blob(const std::string& source, std::uint32_t tile_duration, std::uint32_t pps,
                 std::size_t tiles = 2, std::size_t peaks = 3) {
  velmiran::WaveformCachePayload payload{source, tile_duration, pps, {}};
  for (std::size_t i = 0; i < tiles; ++i) {
    // A peak takes four bytes, so three peaks make 12. Tile 0 is filled with byte 1 and tile 1
    // with byte 2, so tiles that changed places would change the blob.
    payload.tiles.push_back(velmiran::base64_encode(std::string(peaks * 4, char(i + 1))));
  }
  return velmiran::encode_waveform_cache(payload).value();
}

// The tiles are base64 text, so they are decoded before counting: 60000 bytes give 15000 peaks.
std::vector<std::size_t> peaks_per_tile(const velmiran::WaveformCachePayload& payload) {
  std::vector<std::size_t> counts;
  for (const auto& tile : payload.tiles)
    counts.push_back(velmiran::base64_decode(tile).value().size() / 4);
  return counts;
}

TEST(CloudWaveformBlobs, RewriteKeepsEveryOtherByte) {
  const auto original = blob("/films/mix.wav", 30, 500);
  const auto rewritten = velmiran::rewrite_waveform_source(original, "cloud:key").value();
  EXPECT_EQ(velmiran::read_waveform_header(rewritten).value().source_path, "cloud:key");
  // The path is stored inside the blob, so the size moves by the difference of the names: 14 bytes
  // for "/films/mix.wav", 9 for "cloud:key", hence 5 bytes less.
  EXPECT_EQ(rewritten.size(), original.size() - 14 + 9);
  // The other header fields take 21 bytes, so what follows the path begins at 30 in the rewritten
  // blob and at 35 in the original.
  EXPECT_EQ(rewritten.substr(21 + 9), original.substr(21 + 14));
  const auto empty = velmiran::rewrite_waveform_source(original, "").value();
  EXPECT_EQ(velmiran::read_waveform_header(empty).value().table_offset, 21u);
  EXPECT_EQ(velmiran::rewrite_waveform_source(empty, "/films/mix.wav").value(), original);
  EXPECT_EQ(velmiran::rewrite_waveform_source("RYWV", "x").error().value,
            "unexpected EOF at offset 4");
}

TEST(CloudWaveformBlobs, ValidationAndCacheReuse) {
  const auto good = blob("cloud:k", 30, 500);
  // Losing the last 8 bytes tells the two checks apart: the blob still validates, but is refused
  // as a cache file.
  const auto no_trailer = good.substr(0, good.size() - 8);
  // Sources compare with their case, and the grid has to be 30 s tiles at 500 peaks per second.
  // The nine-byte start followed by a single byte fails at offset 9, where one byte is too few for
  // the next field.
  const struct {
    std::string bytes;
    const char* validation;  // nullptr: valid
    bool reusable;           // as a cache file recording "cloud:k"
  } cases[] = {
      {good, nullptr, true},
      {no_trailer, nullptr, false},
      {blob("Cloud:k", 30, 500), "waveform source mismatch: expected cloud:k, got Cloud:k", false},
      {blob("cloud:k", 60, 500), "waveform grid mismatch: tile_duration=60 peaks_per_sec=500",
       false},
      {blob("cloud:k", 30, 100), "waveform grid mismatch: tile_duration=30 peaks_per_sec=100",
       false},
      {std::string("RYWV\x01\0\0\0\0", 9) + "x", "unexpected EOF at offset 9", false},
      {"", "unexpected EOF at offset 0", false},
  };
  TempDir folder;
  for (const auto& c : cases) {
    const auto valid = velmiran::validate_cloud_waveform(c.bytes, "cloud:k");
    if (c.validation) {
      EXPECT_EQ(valid.error().value, c.validation);
    } else {
      EXPECT_TRUE(valid.ok());
    }
    write_file(folder.path() / "p.waveform", c.bytes);
    EXPECT_EQ(velmiran::read_cloud_grid_cache(folder.path() / "p.waveform", "cloud:k").has_value(),
              c.reusable)
        << c.bytes.size();
  }
  EXPECT_FALSE(velmiran::read_cloud_grid_cache(folder.path() / "absent", "cloud:k"));
}

TEST(CloudWaveformPeaks, RealAudioOnTheCloudGrid) {
  TempDir folder;
  const auto source = (folder.path() / "sine.wav").string();
  const auto accompaniment = (folder.path() / "quiet.wav").string();
  ffmpeg({"-f", "lavfi", "-i", "sine=f=300:d=65:sample_rate=8000", source});
  ffmpeg({"-f", "lavfi", "-i", "sine=f=300:d=10:sample_rate=8000", accompaniment});
  const auto peaks =
      velmiran::extract_waveform_peaks(source, std::nullopt, testing_support::system_ffmpeg);
  ASSERT_TRUE(peaks.ok()) << peaks.error().value;
  EXPECT_EQ(peaks.value().source_path, source);
  EXPECT_EQ(peaks.value().tile_duration, 30u);
  EXPECT_EQ(peaks.value().peaks_per_sec, 500u);
  // 65 s make two full tiles of 30 x 500 = 15000 peaks and a last one of 5 x 500 = 2500: the short
  // tile is not padded.
  EXPECT_EQ(peaks_per_tile(peaks.value()), (std::vector<std::size_t>{15000, 15000, 2500}));

  // The source minus itself is silent while both play, and lasts as long as the source.
  const auto voice =
      velmiran::extract_waveform_peaks(source, accompaniment, testing_support::system_ffmpeg);
  ASSERT_TRUE(voice.ok()) << voice.error().value;
  EXPECT_EQ(peaks_per_tile(voice.value()), (std::vector<std::size_t>{15000, 15000, 2500}));
  const auto first = velmiran::base64_decode(voice.value().tiles[0]).value();
  float peak = 1;
  // Peak 2000 lies at 4 s (2000 / 500), within the 10 s of the accompaniment. The bytes are copied
  // because the string's data need not be aligned for a float.
  std::memcpy(&peak, first.data() + 4 * 2000, 4);
  EXPECT_EQ(peak, 0.0f);

  write_file(folder.path() / "text.wav", "not audio at all");
  const auto undecodable = velmiran::extract_waveform_peaks(
      (folder.path() / "text.wav").string(), std::nullopt, testing_support::system_ffmpeg);
  ASSERT_TRUE(undecodable.ok()) << undecodable.error().value;
  // Audio that cannot be decoded is no error but one empty tile, so ok() alone does not prove that
  // there are peaks.
  EXPECT_EQ(undecodable.value().tiles, std::vector<std::string>{""});

  // FFmpeg reads nothing from the studio's own standard input.
  RecordingFfmpeg recording;
  ASSERT_TRUE(velmiran::extract_waveform_peaks(source, std::nullopt, recording.path()).ok());
  EXPECT_EQ(recording.standard_input(), "/dev/null\n");

  const auto missing = (folder.path() / "absent.wav").string();
  EXPECT_EQ(velmiran::extract_waveform_peaks(source, missing, testing_support::system_ffmpeg)
                .error()
                .value,
            "source file not found: " + missing);
}

// Each test gets a new App on cleared folders and an FFmpeg state already set. The token is shared
// by the whole suite, so the base set-up has to run before it is requested.
class CloudWaveformTransfer : public CloudSuite {
 protected:
  CloudWaveformTransfer() {
    testing_support::clear_app_folders(app_);
    velmiran::ffmpeg_state_set(
        ffmpeg_, {testing_support::system_ffmpeg, testing_support::system_ffprobe, "5.1", true,
                  velmiran::FfmpegSource::system});
  }
  static void SetUpTestSuite() {
    CloudSuite::SetUpTestSuite();
    token_ = cloud().user_token("waveform-owner");
  }
  static void TearDownTestSuite() { CloudSuite::TearDownTestSuite(); }

  // An empty name gives the folder with a trailing separator, and parent_path() of that is the
  // folder itself; the tests create it that way.
  fs::path cache_file(const std::string& name) const {
    return app_.paths().cache / "waveforms" / name;
  }

  // Three names are kept apart: "cloud-voice:key-w" is recorded in the copy sent, "voice-identity"
  // in the local cache, and "key-w" goes into the query. The origin ends in a slash, which must
  // not appear twice in the request path.
  velmiran::UploadCloudWaveformArgs upload_args(const std::string& project,
                                                const std::string& source) const {
    return {project,      source,  "cloud-voice:key-w", "key-w", token_, cloud().origin() + "/",
            std::nullopt, "voice", "voice-identity"};
  }

  velmiran::DownloadCloudWaveformArgs download_args(const std::string& project,
                                                    const std::string& query,
                                                    const std::string& expected) const {
    return {project, cloud().origin() + "/api/v1/projects/" + project + "/media/waveform" + query,
            token_, expected, "voice"};
  }

  static inline std::string token_;
  shell::App app_{testing_support::embedded_context(), {}};
  velmiran::FfmpegState ffmpeg_;
  TempDir media_;
};

TEST_F(CloudWaveformTransfer, ComputedUploadedAndDownloadedIntoAnotherCache) {
  const auto source = (media_.path() / "voice.wav").string();
  ffmpeg({"-f", "lavfi", "-i", "sine=f=500:d=3", source});
  ASSERT_TRUE(velmiran::upload_cloud_waveform(app_, ffmpeg_, upload_args("wf-1", source)).ok());

  // The local cache records the identity, the service's copy the sentinel.
  const auto cached = read_file(cache_file("wf-1.voice.waveform"));
  EXPECT_EQ(velmiran::read_waveform_header(cached).value().source_path, "voice-identity");
  // The pattern ends with the path because the query is recorded separately. back() takes the
  // latest match.
  const auto sent = cloud().requests("PUT", "/media/waveform$");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().at("query"), (Json{{"shareMediaKey", "key-w"}, {"kind", "voice"}}));
  EXPECT_EQ(sent.back().at("headers").at("content-type"), "application/octet-stream");

  // Removed so that the file compared below can only come from the download.
  fs::remove(cache_file("wf-1.voice.waveform"));
  cloud().fail("GET", "/wf-1/media/waveform$", {{"chunkBytes", 4096}, {"chunkDelayMs", 2}});
  const auto got = velmiran::download_cloud_waveform(
      app_, download_args("wf-1", "?kind=voice", "cloud-voice:key-w"));
  ASSERT_TRUE(got.ok()) << got.error().value;
  EXPECT_TRUE(got.value());
  EXPECT_EQ(read_file(cache_file("wf-1.voice.waveform")),
            velmiran::rewrite_waveform_source(cached, "cloud-voice:key-w").value());
  // Written whole under another name first: nothing else is left in the folder.
  EXPECT_EQ(files_in(app_.paths().cache / "waveforms"), 1u);
}

TEST_F(CloudWaveformTransfer, CachedWaveformIsSentWithoutFfmpeg) {
  // With FFmpeg unresolved and a source that does not exist, the upload can succeed only through
  // the cache file.
  velmiran::FfmpegState unresolved;
  fs::create_directories(cache_file("").parent_path());
  const auto stored = blob("voice-identity", 30, 500);
  write_file(cache_file("wf-2.voice.waveform"), stored);
  ASSERT_TRUE(
      velmiran::upload_cloud_waveform(app_, unresolved, upload_args("wf-2", "/nowhere.wav")).ok());
  EXPECT_EQ(read_file(cache_file("wf-2.voice.waveform")), stored);
  // Another identity needs FFmpeg.
  auto other = upload_args("wf-2", "/nowhere.wav");
  other.cache_identity = "another";
  EXPECT_EQ(velmiran::upload_cloud_waveform(app_, unresolved, other).error().value,
            "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)");
}

TEST_F(CloudWaveformTransfer, AnswersThatStoreNothing) {
  fs::create_directories(cache_file("").parent_path());
  write_file(cache_file("wf-3.voice.waveform"), "earlier");
  write_file(cache_file("wf-4.voice.waveform"), blob("voice-identity", 30, 500));
  // Puts a waveform for "cloud-voice:key-w" online, so that the later downloads of wf-4 have
  // something to refuse or cut short.
  ASSERT_TRUE(velmiran::upload_cloud_waveform(app_, ffmpeg_, upload_args("wf-4", "/x.wav")).ok());

  EXPECT_FALSE(velmiran::download_cloud_waveform(app_, download_args("wf-3", "?kind=voice", "x"))
                   .value());  // 404: nothing online
  EXPECT_FALSE(
      velmiran::download_cloud_waveform(app_, download_args("wf-4", "?kind=voice", "cloud:other"))
          .value());  // another source
  EXPECT_EQ(read_file(cache_file("wf-3.voice.waveform")), "earlier");

  cloud().fail("GET", "/wf-4/media/waveform$", {{"status", 500}});
  EXPECT_EQ(velmiran::download_cloud_waveform(app_, download_args("wf-4", "?kind=voice", "x"))
                .error()
                .value,
            "download waveform: HTTP 500");
  // A blob cut short on the way leaves the cache as it was.
  cloud().fail("GET", "/wf-4/media/waveform$", {{"dropAfterBytes", 10}});
  const auto cut = velmiran::download_cloud_waveform(
      app_, download_args("wf-4", "?kind=voice", "cloud-voice:key-w"));
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(cut.error().value.get<std::string>().starts_with("download waveform body: "))
      << cut.error().value;
  EXPECT_EQ(read_file(cache_file("wf-4.voice.waveform")), blob("voice-identity", 30, 500));
  cloud().fail("PUT", "/media/waveform$", {{"status", 401}});
  EXPECT_EQ(
      velmiran::upload_cloud_waveform(app_, ffmpeg_, upload_args("wf-4", "/x.wav")).error().value,
      "upload waveform: HTTP 401");
  // Lifts the 401, so the next error has to come from the check of the id. A slash there would
  // split both the file name and the URL path.
  cloud().clear_failures();
  EXPECT_EQ(
      velmiran::upload_cloud_waveform(app_, ffmpeg_, upload_args("a/b", "/x.wav")).error().value,
      "invalid project_id: a/b");
}

TEST_F(CloudWaveformTransfer, KeysAndKindsCannotChangeTheAddress) {
  fs::create_directories(cache_file("").parent_path());
  // The kind "mix#frag" does not show in the file name. Were this file not found, the upload would
  // need the absent source and never get an HTTP answer.
  write_file(cache_file("wf?5.waveform"), blob("voice-identity", 30, 500));
  auto args = upload_args("wf?5", "/x.wav");
  // Sent unescaped, the & would start a second `kind` parameter and the # would end the query.
  args.share_media_key = "k&kind=voice";
  args.kind = "mix#frag";
  // The service refuses such a key; what matters is that it arrived whole.
  EXPECT_EQ(velmiran::upload_cloud_waveform(app_, ffmpeg_, args).error().value,
            "upload waveform: HTTP 400");
  const auto sent = cloud().requests("PUT", "/media/waveform$");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().at("path"), "/api/v1/projects/wf%3F5/media/waveform");
  EXPECT_EQ(sent.back().at("query"),
            (Json{{"shareMediaKey", "k&kind=voice"}, {"kind", "mix#frag"}}));
}

}  // namespace
