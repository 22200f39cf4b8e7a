#include "audio_engine/probing.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "engine_fixtures.hpp"

namespace velmiran::audio {
namespace {

using namespace std::chrono_literals;

TEST(ParallelProbeTest, ThreadsAndOrder) {
  struct Case {
    std::size_t items;
    std::size_t workers;
    std::size_t threads;
  };
  for (const auto& c : {Case{0, 6, 0}, Case{2, 6, 2}, Case{9, 3, 3}, Case{3, 0, 1}}) {
    std::vector<int> items(c.items);
    for (std::size_t i = 0; i < c.items; ++i) items[i] = static_cast<int>(i);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    const auto results = probe_media_parallel(items, c.workers, [&](int item) -> ProbeResult {
      {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      // The first item is the slowest: results still come back in item order.
      std::this_thread::sleep_for(item == 0 ? 60ms : 20ms);
      if (item == 1) return decode_failed_error("échec");
      return ProbeRecord{{static_cast<std::uint32_t>(item)}, 0.0};
    });
    ASSERT_EQ(results.size(), c.items);
    EXPECT_EQ(threads.size(), c.threads) << c.items << " " << c.workers;
    for (std::size_t i = 0; i < c.items; ++i) {
      EXPECT_EQ(results[i].ok(), i != 1);
      if (i != 1) EXPECT_EQ(results[i]->sample_rates[0], i);
    }
  }
}

TEST(ProbeCacheTest, HitsWhileTheFileIsUnchanged) {
  testing::TempDir folder;
  const auto good = folder.path() / "good.wav";
  const auto bad = folder.path() / "bad.wav";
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
  std::ofstream(good, std::ios::app) << "d";  // new size
  probe_with_cache(cache, {good}, probe);
  EXPECT_EQ(calls[good], 2);
  const auto stamp = *read_file_stamp(good);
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
  for (const auto& c : {Case{3, 3}, Case{2, 8'192}}) {
    ProbeCache cache;
    for (int i = 0; i < 8'190; ++i) cache.entries[folder.path() / ("old" + std::to_string(i))] = {};
    probe_with_cache(cache, {files.begin(), files.begin() + static_cast<long>(c.misses)}, probe);
    EXPECT_EQ(cache.entries.size(), c.entries_after) << c.misses;
  }
}

TEST(ProbeCacheTest, RealFfprobeOfAProjectTrack) {
  testing::TempDir folder;
  const auto sine = testing::make_sine_wav(folder.path(), "sine.wav", 0.2, 44'100);
  const auto record = probe_project_track(testing::ffprobe, sine);
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->sample_rates, std::vector<std::uint32_t>{44'100});
  EXPECT_EQ(record->start_time, 0.0);
  std::ofstream(folder.path() / "text.wav") << "not media";
  EXPECT_EQ(probe_project_track(testing::ffprobe, folder.path() / "text.wav").error().message,
            "Impossible de lire une piste du projet.");
  EXPECT_EQ(probe_project_track("/nonexistent/ffprobe", sine).error().message,
            "Impossible de lire une piste du projet.");
}

}  // namespace
}  // namespace velmiran::audio
