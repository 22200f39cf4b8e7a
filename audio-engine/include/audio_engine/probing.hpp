#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "audio_engine/error.hpp"
#include "audio_engine/media.hpp"

// ffprobe runs of a project's tracks spread over a few worker threads, and a cache of the
// local files' results keyed by path, size and last-write time.
namespace velmiran::audio {

struct ProbeRecord {
  std::vector<std::uint32_t> sample_rates;  // of the audio streams, in stream order
  double start_time = 0.0;                  // seconds; 0 when absent or not finite

  bool operator==(const ProbeRecord&) const = default;
};
using ProbeResult = Result<ProbeRecord>;

// Runs `probe` once per item on min(max(workers, 1), items) scoped threads; results in item
// order. A slow item holds up only its own thread.
template <class Item, class Probe>
std::vector<ProbeResult> probe_media_parallel(const std::vector<Item>& items, std::size_t workers,
                                              Probe probe) {
  struct Cell {
    std::mutex mutex;
    std::optional<ProbeResult> result;
  };
  std::vector<Cell> cells(items.size());
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> threads;
    const std::size_t count = std::min(std::max<std::size_t>(workers, 1), items.size());
    for (std::size_t t = 0; t < count; ++t) {
      threads.emplace_back([&] {
        for (auto index = next++; index < items.size(); index = next++) {
          auto result = probe(items[index]);
          std::lock_guard lock(cells[index].mutex);
          cells[index].result.emplace(std::move(result));
        }
      });
    }
  }
  std::vector<ProbeResult> results;
  results.reserve(items.size());
  for (auto& cell : cells) results.push_back(std::move(*cell.result));
  return results;
}

struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t modified_ns = 0;  // last-write time

  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> read_file_stamp(const std::filesystem::path& path);

inline constexpr std::size_t probe_cache_limit = 8'192;
inline constexpr std::size_t probe_workers = 6;

struct ProbeCache {
  std::mutex mutex;
  std::map<std::filesystem::path, std::pair<FileStamp, ProbeRecord>> entries;  // under mutex
};

using PathProbe = std::function<ProbeResult(const std::filesystem::path&)>;

// Probes only the paths the cache cannot answer (6 workers, the cache unlocked meanwhile).
std::vector<ProbeResult> probe_with_cache(ProbeCache& cache,
                                          const std::vector<std::filesystem::path>& paths,
                                          const PathProbe& probe);

// One ffprobe run of a local project file; a file without sound answers no sample rate.
ProbeResult probe_project_track(const std::filesystem::path& ffprobe,
                                const std::filesystem::path& path);
// One ffprobe run of an online track through its relay address (a local path is read as a file);
// a track without sound is refused.
ProbeResult probe_online_track(const std::filesystem::path& ffprobe, const MediaInput& input);

// The sample rate of every stream of ffprobe's `streams` whose codec_type is "audio", in order;
// a rate that is not a decimal text of at least 1 fails the walk.
Result<std::vector<std::uint32_t>> collect_audio_sample_rates(const nlohmann::json& streams);
// A decimal text that is wholly a finite real number (no white space, no hexadecimal).
std::optional<double> finite_real_text(std::string_view text);
// ffprobe's `format.start_time` text in seconds; 0 when absent, unreadable or not finite.
double probe_start_time(const nlohmann::json& format);

}  // namespace velmiran::audio
