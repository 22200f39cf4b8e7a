/*
 * Checks how a source video is matched to native playback, a remux or a proxy, and what the
 * resolver then answers. Table tests first cover the rules on hand-built probes and the JSON text.
 * The Resolution fixture then runs the resolver on files, with a cache callback that answers from
 * a map and records each lookup, so that tests can check both the key and the duration asked for.
 * Fake ffprobe programs let tests count probes and make them fail. The last test sends requests as
 * a command through an app.
 */
#include "proxy/playback.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ffmpeg/probe.hpp"
#include "proxy/keys.hpp"
#include "support/app_support.hpp"
#include "support/fake_ffmpeg.hpp"
#include "support/media_fixtures.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing_support::FakeFfmpeg;
using testing_support::MediaFixtures;
using testing_support::temporary_home;
using velmiran::AudioTrackInfo;
using velmiran::PlaybackKind;
using velmiran::VideoProbe;

std::string key(velmiran::Result<std::string> result) {
  EXPECT_TRUE(result.ok());
  return result.ok() ? result.value() : "";
}

// One accepted name anywhere in the comma-separated list is enough, as isom in "a,isom". Names are
// compared whole and as written: mp4x, MP4 and mp4 with a trailing space are refused.
TEST(WebContainer, AnyFormatNameOfTheList) {
  const struct {
    const char* container;
    bool web;
  } cases[] = {
      {"mov,mp4,m4a,3gp,3g2,mj2", true},
      {"matroska,webm", true},
      {"webm", true},
      {"m4v", true},
      {"a,isom", true},
      {"avi", false},
      {"mpegts", false},
      {"mp4x", false},
      {"MP4", false},
      {"", false},
      {"mp4 ", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(velmiran::is_web_container(c.container), c.web) << c.container;
}

// Index and default flag are the same for every track, so in the tables tracks differ by codec and
// position alone.
AudioTrackInfo track(const char* codec) {
  return {.audio_index = 0, .codec = codec, .channels = 2, .is_default = false};
}

// The picture is fixed at 10 s, 640x360 and 25 fps, so that cases differ in container, codecs and
// the two flags alone.
VideoProbe probe(const char* container, const char* codec, std::vector<const char*> audio,
                 bool needs_remux = false, bool hdr = false) {
  VideoProbe probe{.container = container,
                   .video_codec = codec,
                   .duration_sec = 10,
                   .width = 640,
                   .height = 360,
                   .fps = 25,
                   .hdr = hdr,
                   .needs_remux = needs_remux};
  for (const auto* name : audio) probe.audio_tracks.push_back(track(name));
  return probe;
}

// The video codec comes first: one outside the web set gives a proxy even when needs_remux is set,
// as for mpeg2video. With a web codec, a container outside the web list, needs_remux or a single
// unsupported audio track gives a remux; otherwise the file plays natively. A file without audio
// tracks passes the audio condition, and HDR does not keep hevc in mp4 from being native.
TEST(ClassifyPlayback, KindDirectAndDefaultAudio) {
  const auto mp4 = "mov,mp4,m4a,3gp,3g2,mj2";
  const struct {
    const char* name;
    VideoProbe probe;
    PlaybackKind kind;
    bool direct;
    bool default_audio;
  } cases[] = {
      {"h264 aac in mp4", probe(mp4, "h264", {"aac"}), PlaybackKind::native, true, true},
      {"second track ac3", probe(mp4, "h264", {"aac", "ac3"}), PlaybackKind::remux, true, true},
      {"first track ac3", probe(mp4, "h264", {"ac3", "aac"}), PlaybackKind::remux, true, false},
      {"web codec, other container", probe("avi", "h264", {"aac"}), PlaybackKind::remux, false,
       true},
      {"mpeg4 in mp4", probe(mp4, "mpeg4", {"aac"}), PlaybackKind::proxy, false, true},
      {"mpeg4 in avi", probe("avi", "mpeg4", {"ac3"}), PlaybackKind::proxy, false, false},
      {"hevc in matroska needing a remux", probe("matroska,webm", "hevc", {"aac"}, true),
       PlaybackKind::remux, false, true},
      {"mpeg2 needing a remux", probe("mpegts", "mpeg2video", {"mp2"}, true), PlaybackKind::proxy,
       false, false},
      {"HDR hevc in mp4", probe(mp4, "hevc", {"aac"}, false, true), PlaybackKind::native, true,
       true},
      {"no audio", probe("matroska,webm", "vp9", {}), PlaybackKind::native, true, true},
      {"opus, vorbis and mp3", probe("matroska,webm", "av1", {"opus", "vorbis", "mp3"}),
       PlaybackKind::native, true, true},
      {"codec names are case-sensitive", probe(mp4, "H264", {"AAC"}), PlaybackKind::proxy, false,
       false},
      {"empty video codec", probe(mp4, "", {"aac"}), PlaybackKind::proxy, false, true},
  };
  // Direct playability leaves the audio out: h264 in mp4 with an ac3 track is a remux, yet direct.
  // It is false for h264 in avi, and for hevc in matroska once needs_remux is set.
  for (const auto& c : cases) {
    EXPECT_EQ(velmiran::classify_playback(c.probe), c.kind) << c.name;
    EXPECT_EQ(velmiran::is_direct_playable(c.probe), c.direct) << c.name;
  }
}

TEST(PlaybackResolutionJson, KeysInOrder) {
  velmiran::PlaybackResolution resolution{.kind = PlaybackKind::remux,
                                          .path = std::nullopt,
                                          .proxy_state = "pending",
                                          .source_key = "k",
                                          .video_info = probe("avi", "h264", {}),
                                          .direct_playable = false,
                                          .default_audio_playable = true};
  // Compares the dumped text, so the order of the keys counts too. An absent path is written as
  // null rather than left out, and whole doubles keep a decimal: 10 becomes 10.0.
  EXPECT_EQ(velmiran::encode(resolution).dump(),
            R"({"kind":"remux","path":null,"proxyState":"pending","sourceKey":"k","videoInfo":)"
            R"({"container":"avi","videoCodec":"h264","durationSec":10.0,"width":640,)"
            R"("height":360,"fps":25.0,"hdr":false,"audioTracks":[],"subtitleTracks":[],)"
            R"("needsRemux":false},"directPlayable":false,"defaultAudioPlayable":true})");
}

// Resolution of real files with the system's ffprobe and a cache that answers from `cached`.
class Resolution : public ::testing::Test {
 protected:
  Resolution() { use_ffprobe(testing_support::system_ffprobe); }

  // Writes into the state ffmpeg_ points at now. A test that replaces ffmpeg_ must call this
  // again, or the resolver reports that FFmpeg is not initialized.
  void use_ffprobe(const fs::path& ffprobe) {
    velmiran::ffmpeg_state_set(*ffmpeg_, {testing_support::system_ffmpeg, ffprobe, "5.1.9", true,
                                          velmiran::FfmpegSource::system});
  }

  // The callback notes the key and duration before it searches, so misses are recorded as well as
  // hits. A key absent from cached_ gives nullopt, which a request without a hint reports as
  // "pending".
  velmiran::Result<velmiran::PlaybackResolution> resolve(velmiran::PlaybackRequest request) {
    return velmiran::resolve_video_for_playback(
        request, *ffmpeg_, [this](const std::string& key, double duration) {
          lookups_.emplace_back(key, duration);
          const auto hit = cached_.find(key);
          return hit == cached_.end() ? std::optional<fs::path>() : std::optional(hit->second);
        });
  }

  // Finished probes are kept with this state, so replacing it drops them.
  std::shared_ptr<velmiran::FfmpegState> ffmpeg_ = std::make_shared<velmiran::FfmpegState>();
  std::map<std::string, fs::path> cached_;
  std::vector<std::pair<std::string, double>> lookups_;
};

TEST_F(Resolution, RealFilesPendingWhenNothingIsCached) {
  const struct {
    const char* file;
    PlaybackKind kind;
    bool direct;
    bool default_audio;
  } cases[] = {
      {"h264_two_aac.mp4", PlaybackKind::native, true, true},
      {"h264_aac_ac3.mp4", PlaybackKind::remux, true, true},
      {"mpeg4_ac3.avi", PlaybackKind::proxy, false, false},
      {"h264_aac.ts", PlaybackKind::remux, false, true},
      {"hdr_hevc.mkv", PlaybackKind::native, true, true},
      {"late_audio.mkv", PlaybackKind::remux, false, true},
  };
  for (const auto& c : cases) {
    // One fixture object serves all the cases, so lookups left by the previous one would break the
    // count below.
    lookups_.clear();
    const auto source = MediaFixtures::get(c.file).string();
    auto result = resolve({.source_path = source});
    ASSERT_TRUE(result.ok()) << c.file << ": " << result.error().value.dump();
    const auto& resolution = result.value();
    // Probed a second time, apart from the resolver, as the reference for the video info and for
    // the duration handed to the cache.
    auto expected_probe = velmiran::probe_video(source, testing_support::system_ffprobe);
    EXPECT_EQ(resolution.kind, c.kind) << c.file;
    EXPECT_EQ(resolution.direct_playable, c.direct) << c.file;
    EXPECT_EQ(resolution.default_audio_playable, c.default_audio) << c.file;
    EXPECT_EQ(velmiran::encode(*resolution.video_info), velmiran::encode(expected_probe.value()))
        << c.file;
    if (c.kind == PlaybackKind::native) {
      EXPECT_EQ(resolution.path, source) << c.file;
      EXPECT_EQ(resolution.proxy_state, std::nullopt) << c.file;
      // A native file is identified by the full proxy key, although no proxy is looked up for it.
      EXPECT_EQ(resolution.source_key, key(velmiran::proxy_cache_key(source, false))) << c.file;
      EXPECT_TRUE(lookups_.empty()) << c.file << ": no lookup for native";
      continue;
    }
    const auto expected_key = c.kind == PlaybackKind::remux
                                  ? key(velmiran::remux_cache_key(source, {}, false))
                                  : key(velmiran::proxy_cache_key(source, false));
    EXPECT_EQ(resolution.path, std::nullopt) << c.file;
    EXPECT_EQ(resolution.proxy_state, "pending") << c.file;
    EXPECT_EQ(resolution.source_key, expected_key) << c.file;
    ASSERT_EQ(lookups_.size(), 1u) << c.file;
    EXPECT_EQ(lookups_[0].first, expected_key) << c.file;
    EXPECT_DOUBLE_EQ(lookups_[0].second, expected_probe.value().duration_sec) << c.file;
  }
}

TEST_F(Resolution, CachedRemuxAndProxy) {
  const auto ts = MediaFixtures::get("h264_aac.ts").string();
  const auto avi = MediaFixtures::get("mpeg4_ac3.avi").string();
  // These paths need not exist: the resolver passes on what the callback returns. The kind of each
  // file, remux for the ts and proxy for the avi, decides which key is asked for.
  cached_[key(velmiran::remux_cache_key(ts, {}, false))] = "/cache/r/master.m3u8";
  cached_[key(velmiran::proxy_cache_key(avi, false))] = "/cache/p/proxy.mp4";
  auto remux = resolve({.source_path = ts});
  ASSERT_TRUE(remux.ok());
  EXPECT_EQ(remux.value().path, "/cache/r/master.m3u8");
  EXPECT_EQ(remux.value().proxy_state, "cached");
  // Being cached does not drop the probe's details here, whereas a hit through a hint answers
  // without them.
  EXPECT_TRUE(remux.value().video_info.has_value());
  auto proxy = resolve({.source_path = avi});
  ASSERT_TRUE(proxy.ok());
  EXPECT_EQ(proxy.value().path, "/cache/p/proxy.mp4");
  EXPECT_EQ(proxy.value().proxy_state, "cached");
}

TEST_F(Resolution, StemsAndPictureOnlyKeys) {
  const auto folder = temporary_home.fresh_folder("stems");
  const auto voice = (folder / "voice.wav").string();
  std::ofstream(voice) << "RIFF";
  const auto gone = (folder / "gone.wav").string();
  const auto ts = MediaFixtures::get("h264_aac.ts").string();
  const auto avi = MediaFixtures::get("mpeg4_ac3.avi").string();
  // Only voice is a regular file, and only voice may reach the key. remux_cache_key itself would
  // record an absent stem with zeros, so the resolver has to filter the list beforehand.
  const std::vector<velmiran::StemPathArg> stems = {
      {"voice", voice}, {"gone", gone}, {"folder", folder.string()}};
  const struct {
    const char* name;
    velmiran::PlaybackRequest request;
    std::string key;
  } cases[] = {
      {"missing stems left out",
       {.source_path = ts, .stems = stems},
       key(velmiran::remux_cache_key(ts, {{"voice", voice}}, false))},
      {"picture-only remux ignores the stems",
       {.source_path = ts, .stems = stems, .video_only = true},
       key(velmiran::remux_cache_key(ts, {}, true))},
      {"picture-only proxy",
       {.source_path = avi, .stems = stems, .video_only = true},
       key(velmiran::proxy_cache_key(avi, true))},
  };
  for (const auto& c : cases) {
    auto result = resolve(c.request);
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_EQ(result.value().source_key, c.key) << c.name;
  }
  // Without this check, the first case would also pass if stems had no effect on the key.
  EXPECT_NE(key(velmiran::remux_cache_key(ts, {{"voice", voice}}, false)),
            key(velmiran::remux_cache_key(ts, {}, false)));
}

TEST_F(Resolution, HintHitAnswersTheCachedProxyWithoutClassifying) {
  const auto source = MediaFixtures::get("h264_two_aac.mp4").string();
  const auto proxy_key = key(velmiran::proxy_cache_key(source, false));
  cached_[proxy_key] = "/cache/k/proxy.mp4";
  // This file classifies as native on its own, so the proxy kind in the answer shows that the hint
  // took precedence. The path comes from the cache, not from the hint's second field.
  auto result =
      resolve({.source_path = source, .hint = velmiran::ProxyHint{proxy_key, "k/master.m3u8"}});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(velmiran::encode(result.value()).dump(),
            R"({"kind":"proxy","path":"/cache/k/proxy.mp4","proxyState":"cached","sourceKey":")" +
                proxy_key +
                R"(","videoInfo":null,"directPlayable":false,"defaultAudioPlayable":true})");
  ASSERT_EQ(lookups_.size(), 1u);
  // The file is still probed for the duration the lookup needs, although the answer holds no video
  // info.
  EXPECT_GT(lookups_[0].second, 1.9) << "the probe's duration";
}

TEST_F(Resolution, HintMissOrOtherKeyGivesTheFullAnswer) {
  FakeFfmpeg fake("cpu");
  // The fake ffprobe gives this text as its answer. A web container with h264 and no audio
  // classifies as native, which is the kind the loop expects once the hint has led nowhere.
  fake.write("probe.json", R"({"format": {"format_name": "matroska,webm", "duration": "4.0"},
    "streams": [{"codec_type": "video", "codec_name": "h264"}]})");
  use_ffprobe(fake.ffprobe());
  const auto source = MediaFixtures::get("h264_silent.mp4").string();
  const auto proxy_key = key(velmiran::proxy_cache_key(source, false));
  const struct {
    const char* name;
    std::string hinted_key;
    // One in both cases: when the hinted key misses, the probe made for its lookup is reused for
    // the classification.
    std::size_t probes;
  } cases[] = {
      {"same key, not cached", proxy_key, 1},
      {"another key", "0000", 1},
  };
  for (const auto& c : cases) {
    fake.write("calls.log", "");
    // The new state forgets the probe of the previous case; with it kept, the second case would
    // count no call at all.
    ffmpeg_ = std::make_shared<velmiran::FfmpegState>();
    use_ffprobe(fake.ffprobe());
    auto result = resolve({.source_path = source, .hint = velmiran::ProxyHint{c.hinted_key, "x"}});
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_EQ(result.value().kind, PlaybackKind::native) << c.name;
    EXPECT_TRUE(result.value().video_info.has_value()) << c.name;
    EXPECT_EQ(fake.calls().size(), c.probes) << c.name;
  }
}

TEST_F(Resolution, AnUnchangedFileIsProbedOnce) {
  FakeFfmpeg fake("cpu");
  fake.write("probe.json", R"({"format": {"format_name": "matroska,webm", "duration": "4.0"},
    "streams": [{"codec_type": "video", "codec_name": "h264"}]})");
  use_ffprobe(fake.ffprobe());
  testing_support::TemporaryHome home;
  const auto source = home.root() / "film.mkv";
  std::ofstream(source) << "images";
  const auto duration = [&] {
    auto result = resolve({.source_path = source.string()});
    EXPECT_TRUE(result.ok());
    return result.ok() ? result.value().video_info->duration_sec : -1;
  };
  EXPECT_EQ(duration(), 4.0);
  // Takes the same state as the resolver, so it is answered from the probe already made.
  auto intake = velmiran::proxy_probe_video(*ffmpeg_, source.string());
  ASSERT_TRUE(intake.ok());
  EXPECT_EQ(duration(), 4.0);
  EXPECT_EQ(fake.calls().size(), 1u) << "the choice and the intake share the first probe";

  fake.write("probe.json", R"({"format": {"format_name": "matroska,webm", "duration": "9.0"},
    "streams": [{"codec_type": "video", "codec_name": "h264"}]})");
  // Appending takes the file from 6 to 14 bytes, so it differs in length even if both writes fall
  // within one second. The new probe.json tells a fresh answer, 9.0, from a kept one, 4.0.
  std::ofstream(source, std::ios::app) << " et sons";
  EXPECT_EQ(duration(), 9.0) << "a changed file is probed again";
  EXPECT_EQ(fake.calls().size(), 2u);
}

TEST_F(Resolution, AFailedProbeIsNotKept) {
  FakeFfmpeg fake("probe-fail");
  use_ffprobe(fake.ffprobe());
  const auto source = MediaFixtures::get("h264_silent.mp4").string();
  // The second attempt must run ffprobe again, so that a passing fault does not stick to the file.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto result = resolve({.source_path = source});
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().value.get<std::string>().starts_with("ffprobe failed: "));
  }
  EXPECT_EQ(fake.calls().size(), 2u);
}

TEST_F(Resolution, HintWithAFailingProbeLooksUpWithNoDuration) {
  FakeFfmpeg fake("probe-fail");
  use_ffprobe(fake.ffprobe());
  const auto source = MediaFixtures::get("h264_silent.mp4").string();
  const auto proxy_key = key(velmiran::proxy_cache_key(source, false));
  cached_[proxy_key] = "/cache/k/master.m3u8";
  // A failed probe does not stop the hint: the lookup goes ahead with a duration of 0 and a hit is
  // answered. After a miss, the classification needs the probe, so its error comes back.
  auto result = resolve({.source_path = source, .hint = velmiran::ProxyHint{proxy_key, "x"}});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().proxy_state, "cached");
  ASSERT_EQ(lookups_.size(), 1u);
  EXPECT_EQ(lookups_[0].second, 0);

  cached_.clear();
  auto missed = resolve({.source_path = source, .hint = velmiran::ProxyHint{proxy_key, "x"}});
  ASSERT_FALSE(missed.ok());
  EXPECT_TRUE(missed.error().value.get<std::string>().starts_with("ffprobe failed: "));
}

TEST_F(Resolution, Failures) {
  const auto source = MediaFixtures::get("h264_silent.mp4").string();
  const std::string missing = "/nonexistent/film.mkv";
  const std::string missing_text =
      "Le fichier source est introuvable. Il a peut-être été déplacé ou son volume déconnecté:\n"
      "/nonexistent/film.mkv";
  // The source is checked with or without a hint, and the same message results.
  auto no_source = resolve({.source_path = missing});
  EXPECT_EQ(no_source.error().value, missing_text);
  auto no_source_hinted =
      resolve({.source_path = missing, .hint = velmiran::ProxyHint{"k", "k/master.m3u8"}});
  EXPECT_EQ(no_source_hinted.error().value, missing_text);
  auto audio_only = resolve({.source_path = MediaFixtures::get("audio_only.m4a").string()});
  EXPECT_EQ(audio_only.error().value, "no video stream found");

  // This state has not been through ffmpeg_state_set. The hinted request has a matching key, but
  // with nothing cached it ends in the same error.
  ffmpeg_ = std::make_shared<velmiran::FfmpegState>();
  const auto not_ready = "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)";
  EXPECT_EQ(resolve({.source_path = source}).error().value, not_ready);
  const auto own_key = key(velmiran::proxy_cache_key(source, false));
  EXPECT_EQ(
      resolve({.source_path = source, .hint = velmiran::ProxyHint{own_key, "x"}}).error().value,
      not_ready);
}

// The command as the page calls it.
TEST(ResolveCommand, AnswersFromTheBlockingPool) {
  auto ffmpeg = std::make_shared<velmiran::FfmpegState>();
  velmiran::ffmpeg_state_set(
      *ffmpeg, {testing_support::system_ffmpeg, testing_support::system_ffprobe, "5.1.9", true,
                velmiran::FfmpegSource::system});
  shell::App app(testing_support::embedded_context(), {.windows = false});
  app.manage(ffmpeg);
  // The cache folder is fresh, so the remux of the ts file can only be pending.
  app.manage(std::make_shared<velmiran::ProxyCache>(temporary_home.fresh_folder("proxy")));

  const auto ts = MediaFixtures::get("h264_aac.ts").string();
  testing_support::SentInvoke sent(
      app, "proxy_resolve_video_for_playback",
      Json{{"sourcePath", ts}, {"hint", nullptr}, {"stems", Json::array()}, {"videoOnly", false}});
  ASSERT_TRUE(sent.handled());
  const auto answer = sent.wait();
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->ok) << answer->value.dump();
  EXPECT_EQ(answer->value["kind"], "remux");
  EXPECT_EQ(answer->value["path"], nullptr);
  EXPECT_EQ(answer->value["proxyState"], "pending");
  EXPECT_EQ(answer->value["sourceKey"], key(velmiran::remux_cache_key(ts, {}, false)));
  EXPECT_EQ(answer->value["videoInfo"]["needsRemux"], true);

  // Only the source path is sent. Reaching the source check shows that the hint, stems and
  // videoOnly arguments may be left out.
  testing_support::SentInvoke missing(app, "proxy_resolve_video_for_playback",
                                      Json{{"sourcePath", "/nonexistent/v.mp4"}});
  const auto refused = missing.wait();
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_TRUE(refused->value.get<std::string>().starts_with("Le fichier source est introuvable."));
}

}  // namespace
