/*
 * Checks how media files are probed for audio sample rates and a start time, from the pure parsing
 * steps up to real ffprobe runs. The parallel and cache tests pass in their own probe callbacks,
 * which record threads or calls under a mutex, so they need no media. The parsing tests feed JSON
 * text straight to the two extraction functions. The last test first builds small files with
 * ffmpeg, then compares how project and online tracks report the same success or failure. Files
 * live in a temporary folder made by each test that needs them.
 */
#include "audio_engine/probing.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "engine_fixtures.hpp"
#include "platform/system_error_text.hpp"

namespace velmiran::audio {
namespace {

using namespace std::chrono_literals;

TEST(ParallelProbeTest, ThreadsAndOrder) {
  struct Case {
    std::size_t items;
    std::size_t workers;
    std::size_t threads;
  };
  // Expected threads are the smaller of items and workers, with zero workers counted as one: 2
  // items and 6 workers give 2 threads, 9 and 3 give 3, 3 and 0 give 1. No items means no thread
  // at all.
  for (const auto& c : {Case{0, 6, 0}, Case{2, 6, 2}, Case{9, 3, 3}, Case{3, 0, 1}}) {
    std::vector<int> items(c.items);
    for (std::size_t i = 0; i < c.items; ++i) items[i] = static_cast<int>(i);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    const auto results = probe_media_parallel(items, c.workers, [&](int item) -> ProbeResult {
      {
        // The lock covers only the insert. Held across the sleep below, it would make the workers
        // take turns. The sleep in turn keeps a worker busy, so that one quick thread can't drain
        // the items and lower the count.
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      // The first item is the slowest: results still come back in item order.
      std::this_thread::sleep_for(item == 0 ? 60ms : 20ms);
      // A failure in the middle must stay at its own index and leave its neighbours' results
      // intact.
      if (item == 1) return decode_failed_error("échec");
      return ProbeRecord{{static_cast<std::uint32_t>(item)}, 0.0};
    });
    ASSERT_EQ(results.size(), c.items);
    EXPECT_EQ(threads.size(), c.threads) << c.items << " " << c.workers;
    for (std::size_t i = 0; i < c.items; ++i) {
      EXPECT_EQ(results[i].ok(), i != 1);
      if (i != 1) {
        EXPECT_EQ(results[i]->sample_rates[0], i);
      }
    }
  }
}

TEST(ProbeCacheTest, HitsWhileTheFileIsUnchanged) {
  testing::TempDir folder;
  const auto good = folder.path() / "good.wav";
  const auto bad = folder.path() / "bad.wav";
  // The temporary stream closes at the end of the statement, so the three bytes are on disk before
  // anything reads the file's stamp.
  std::ofstream(good) << "abc";
  std::ofstream(bad) << "abc";
  std::map<std::filesystem::path, int> calls;
  std::mutex mutex;
  const PathProbe probe = [&](const std::filesystem::path& path) -> ProbeResult {
    std::lock_guard lock(mutex);
    ++calls[path];
    if (path == bad) return decode_failed_error("Impossible de lire une piste du projet.");
    return ProbeRecord{{48'000}, 0.5};
  };
  ProbeCache cache;
  // The third file is never created. The callback still returns a record for it, which shows that
  // a successful result alone is not enough to be cached.
  const std::vector<std::filesystem::path> paths = {good, bad, folder.path() / "gone.wav"};
  for (int round = 0; round < 2; ++round) {
    const auto results = probe_with_cache(cache, paths, probe);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]->start_time, 0.5);
    EXPECT_FALSE(results[1]);
  }
  EXPECT_EQ(calls[good], 1);                  // answered from the cache the second time
  EXPECT_EQ(calls[bad], 2);                   // failures are never cached
  EXPECT_EQ(calls[paths[2]], 2);              // no stamp, no cache
  // Growing from 3 to 4 bytes changes the stamp even if both writes fall within one tick of the
  // file system's clock.
  std::ofstream(good, std::ios::app) << "d";  // new size
  probe_with_cache(cache, {good}, probe);
  EXPECT_EQ(calls[good], 2);
  const auto stamp = *read_file_stamp(good);
  // Here the size stays at 4 bytes and only the time moves, so the stamp has to cover both.
  // Setting the time explicitly avoids waiting for the clock to advance.
  std::filesystem::last_write_time(good, std::filesystem::last_write_time(good) + 1s);
  EXPECT_NE(*read_file_stamp(good), stamp);
  probe_with_cache(cache, {good}, probe);
  EXPECT_EQ(calls[good], 3);
}

TEST(ProbeCacheTest, EmptiedRatherThanGrownPastItsLimit) {
  testing::TempDir folder;
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(folder.path() / std::to_string(i));
    std::ofstream(files.back()) << i;
  }
  const PathProbe probe = [](const std::filesystem::path&) -> ProbeResult {
    return ProbeRecord{{44'100}, 0.0};
  };
  struct Case {
    std::size_t misses;
    std::size_t entries_after;
  };
  // Both sides of the 8,192 limit: 8,190 old entries plus 3 misses would make 8,193, so the old
  // ones go and just the 3 new ones remain; plus 2 makes exactly 8,192, and everything is kept.
  for (const auto& c : {Case{3, 3}, Case{2, 8'192}}) {
    ProbeCache cache;
    // Only the number of these entries matters. Their "old" prefix keeps them from colliding with
    // the probed files "0", "1" and "2".
    for (int i = 0; i < 8'190; ++i) cache.entries[folder.path() / ("old" + std::to_string(i))] = {};
    probe_with_cache(cache, {files.begin(), files.begin() + static_cast<long>(c.misses)}, probe);
    EXPECT_EQ(cache.entries.size(), c.entries_after) << c.misses;
  }
}

TEST(TrackProbeTest, SampleRatesAreDecimalTextsOfAtLeastOneHertz) {
  const auto no_rate = decode_failed_error("Fréquence audio indisponible.");
  struct Case {
    const char* streams;
    Result<std::vector<std::uint32_t>> expected;
  };
  // Streams that aren't audio are skipped, even with an unreadable rate, and having no audio gives
  // an empty list rather than an error. 4294967295 is the largest value 32 bits hold, so one more
  // is refused. A JSON number is refused too, since the rate must be text.
  const Case cases[] = {
      {R"([{"codec_type":"video"},{"codec_type":"audio","sample_rate":"48000"},
           {"codec_type":"audio","sample_rate":"+44100"}])",
       std::vector<std::uint32_t>{48'000, 44'100}},
      {R"([{"codec_type":"video","sample_rate":"x"},{"codec_type":"data"}])",
       std::vector<std::uint32_t>{}},
      {R"([{"codec_type":"audio","sample_rate":"4294967295"}])",
       std::vector<std::uint32_t>{4'294'967'295U}},
      {R"([{"codec_type":"audio","sample_rate":"0"}])", no_rate},
      {R"([{"codec_type":"audio","sample_rate":"+"}])", no_rate},
      {R"([{"codec_type":"audio","sample_rate":""}])", no_rate},
      {R"([{"codec_type":"audio","sample_rate":48000}])", no_rate},
      {R"([{"codec_type":"audio","sample_rate":"4294967296"}])", no_rate},
      {R"([{"codec_type":"audio","sample_rate":"-8000"}])", no_rate},
      {R"([{"codec_type":"audio","sample_rate":" 8000"}])", no_rate},
      {R"([{"codec_type":"audio"}])", no_rate},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collect_audio_sample_rates(nlohmann::json::parse(c.streams)), c.expected)
        << c.streams;
  }
}

TEST(TrackProbeTest, StartTimesAreFiniteDecimalTexts) {
  struct Case {
    const char* format;
    double seconds;
  };
  // Unusable values give 0.0 instead of an error. The whole text must be a number: "1.5s" is not
  // read as 1.5, and "inf" is dropped because it isn't finite.
  for (const auto& c : {Case{R"({"start_time":"-0.021333"})", -0.021333},
                        Case{R"({"start_time":"1.5"})", 1.5}, Case{R"({"start_time":"N/A"})", 0.0},
                        Case{R"({"start_time":"1.5s"})", 0.0}, Case{R"({"start_time":"inf"})", 0.0},
                        Case{R"({"start_time":1.5})", 0.0}, Case{R"({})", 0.0}}) {
    EXPECT_EQ(probe_start_time(nlohmann::json::parse(c.format)), c.seconds) << c.format;
  }
}

// Runs ffmpeg with the space-separated `arguments`, writing `output`.
void make_media(const std::string& arguments, const std::filesystem::path& output) {
  // Splitting on whitespace means that no single argument can contain a space. The output path is
  // added separately and stays in one piece.
  std::vector<std::string> argv{testing::ffmpeg.string(), "-v", "error"};
  std::istringstream words(arguments);
  for (std::string word; words >> word;) argv.push_back(word);
  argv.push_back(output.string());
  std::string error;
  const auto made = platform::run_to_end(argv, 30s, error);
  // A failed ASSERT leaves only this helper; the calling test is marked as failed but carries on.
  ASSERT_EQ(made.exit.code, 0) << error << made.stderr_text;
}

TEST(TrackProbeTest, RealFfprobeOfProjectAndOnlineTracks) {
  testing::TempDir folder;
  const auto two_tracks = folder.path() / "deux.mkv";
  const auto picture_only = folder.path() / "image.mkv";
  // A picture, then a 48 kHz and a 44.1 kHz sound; and a picture alone.
  const std::string picture = "-f lavfi -i color=size=32x32:duration=0.3 ";
  // The explicit maps keep both sounds, in input order; by default ffmpeg would pick a single
  // audio stream.
  make_media(picture + "-f lavfi -i sine=sample_rate=48000:duration=0.3 -f lavfi -i " +
                 "sine=sample_rate=44100:duration=0.3 -map 0 -map 1 -map 2 -c:v ffv1 -c:a flac",
             two_tracks);
  make_media(picture + "-c:v ffv1", picture_only);
  std::ofstream(folder.path() / "texte.wav") << "pas un média";

  const auto project = probe_project_track(testing::ffprobe, two_tracks);
  ASSERT_TRUE(project) << project.error().message;
  EXPECT_EQ(project->sample_rates, (std::vector<std::uint32_t>{48'000, 44'100}));
  EXPECT_EQ(probe_online_track(testing::ffprobe, two_tracks), project);
  // A picture without sound is a valid project track with no rates, while the online probe below
  // refuses the same file.
  EXPECT_EQ(probe_project_track(testing::ffprobe, picture_only), ProbeResult(ProbeRecord{}));
  EXPECT_EQ(probe_online_track(testing::ffprobe, picture_only).error().message,
            "La piste en ligne ne contient pas de son.");

  struct Refusal {
    ProbeResult result;
    std::string message;
  };
  const auto text = folder.path() / "texte.wav";
  const auto relay = relay_url(1, "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b",
                               "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2c.m3u8");
  ASSERT_TRUE(relay);
  // A file ffprobe can't read is told apart from an ffprobe that can't be started. For the latter,
  // the project probe passes on the system's error text and the online probe gives a fixed
  // sentence.
  for (const auto& c : {
           Refusal{probe_project_track(testing::ffprobe, text),
                   "Impossible de lire une piste du projet."},
           Refusal{probe_project_track("/nonexistent/ffprobe", text),
                   platform::system_error_text(ENOENT)},
           Refusal{probe_online_track(testing::ffprobe, text),
                   "La piste en ligne est indisponible. Réessayez."},
           Refusal{probe_online_track(testing::ffprobe, *relay),
                   "La piste en ligne est indisponible. Réessayez."},
           Refusal{probe_online_track("/nonexistent/ffprobe", text),
                   "Impossible de préparer la piste en ligne."},
       }) {
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error(), decode_failed_error(c.message));
  }
}

}  // namespace
}  // namespace velmiran::audio
