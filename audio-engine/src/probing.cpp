#include "audio_engine/probing.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/child_process.hpp"

namespace velmiran::audio {
namespace {

using namespace std::chrono_literals;

std::optional<std::uint32_t> parse_rate(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  std::uint32_t rate = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return rate;
}

double parse_start_time(const nlohmann::json& format) {
  const auto found = format.find("start_time");
  if (found == format.end() || !found->is_string()) return 0.0;
  const auto& text = found->get_ref<const std::string&>();
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && std::isfinite(value) ? value : 0.0;
}

}  // namespace

std::optional<FileStamp> read_file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(info.st_size),
                   static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1'000'000'000ULL +
                       static_cast<std::uint64_t>(info.st_mtim.tv_nsec)};
}

std::vector<ProbeResult> probe_with_cache(ProbeCache& cache,
                                          const std::vector<std::filesystem::path>& paths,
                                          const PathProbe& probe) {
  std::vector<std::optional<FileStamp>> stamps;
  for (const auto& path : paths) stamps.push_back(read_file_stamp(path));
  std::vector<std::optional<ProbeRecord>> hits(paths.size());
  std::vector<std::size_t> misses;
  {
    std::lock_guard lock(cache.mutex);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const auto found = cache.entries.find(paths[i]);
      if (stamps[i] && found != cache.entries.end() && found->second.first == *stamps[i]) {
        hits[i] = found->second.second;
      } else {
        misses.push_back(i);
      }
    }
  }
  std::vector<std::filesystem::path> missed;
  for (const auto i : misses) missed.push_back(paths[i]);
  auto probed = probe_media_parallel(missed, probe_workers, probe);
  {
    std::lock_guard lock(cache.mutex);
    if (cache.entries.size() + misses.size() > probe_cache_limit) cache.entries.clear();
    for (std::size_t k = 0; k < misses.size(); ++k) {
      const auto i = misses[k];
      if (probed[k] && stamps[i]) cache.entries[paths[i]] = {*stamps[i], probed[k].value()};
    }
  }
  std::vector<ProbeResult> results;
  std::size_t k = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (hits[i]) {
      results.emplace_back(std::move(*hits[i]));
    } else {
      results.push_back(std::move(probed[k++]));
    }
  }
  return results;
}

std::vector<ProbeResult> probe_with_cache(ProbeCache& cache, const std::filesystem::path& ffprobe,
                                          const std::vector<std::filesystem::path>& paths) {
  return probe_with_cache(cache, paths, [&ffprobe](const std::filesystem::path& path) {
    return probe_project_track(ffprobe, path);
  });
}

ProbeResult probe_project_track(const std::filesystem::path& ffprobe,
                                const std::filesystem::path& path) {
  const auto unreadable = decode_failed_error("Impossible de lire une piste du projet.");
  std::string spawn_error;
  const auto run = platform::run_to_end(
      {ffprobe.string(), "-v", "error", "-protocol_whitelist", "file,pipe,crypto", "-show_entries",
       "format=start_time:stream=codec_type,sample_rate", "-of", "json", path.string()},
      30s, spawn_error);
  if (!spawn_error.empty() || run.exit.code != 0) return unreadable;
  const auto document = nlohmann::json::parse(run.stdout_text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return unreadable;
  const auto streams = document.find("streams");
  if (streams == document.end() || !streams->is_array()) {
    return decode_failed_error("Pistes audio indisponibles.");
  }
  ProbeRecord record;
  for (const auto& stream : *streams) {
    if (stream.value("codec_type", "") != "audio") continue;
    const auto rate = parse_rate(stream.value("sample_rate", nlohmann::json()));
    if (!rate) return decode_failed_error("Fréquence audio indisponible.");
    record.sample_rates.push_back(*rate);
  }
  if (const auto format = document.find("format");
      format != document.end() && format->is_object()) {
    record.start_time = parse_start_time(*format);
  }
  return record;
}

}  // namespace velmiran::audio
