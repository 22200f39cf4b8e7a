/*
 * Finds the sample rates of the audio streams and the start time of a media input by running
 * ffprobe and reading its JSON. Both probe functions go through run_ffprobe, then pick the streams
 * and format out of the document. probe_with_cache stands in front of a probe given by the caller
 * and reuses a record while the file's size and modification time are unchanged. Its mutex guards
 * the lookup and the update but is not held while probing, and the results keep the order of the
 * paths.
 */
#include "audio_engine/probing.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "audio_engine/plan.hpp"
#include "platform/child_process.hpp"

namespace velmiran::audio {
namespace {

using namespace std::chrono_literals;

AudioError no_sample_rate_error() {
  return decode_failed_error("Fréquence audio indisponible.");
}

// An unsigned decimal text with an optional leading "+", within 32 bits and at least 1.
std::optional<std::uint32_t> parse_rate(const nlohmann::json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  std::string_view text = value->get_ref<const std::string&>();
  // from_chars accepts no leading plus, so it is cut off first. "+48000" gives 48000; "48000x"
  // stops before the end of the text and is refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t rate = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || rate == 0) {
    return std::nullopt;
  }
  return rate;
}

// Gives null for a value that is not an object as well as for a missing key, so callers need one
// test. The pointer leads into the object and is valid only while that lives.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// ffprobe's JSON answer for one input, or the error its caller chose for each failure.
struct ProbeTexts {
  std::optional<std::string> not_run;   // none: the system's own text
  std::string failed;                   // exit code other than 0
  std::optional<std::string> not_json;  // none: the JSON reader's text
};

Result<nlohmann::json> run_ffprobe(const std::vector<std::string>& argv, const ProbeTexts& texts) {
  std::string spawn_error;
  const auto run = platform::run_to_end(argv, 60s, spawn_error);
  // The start is checked before the exit code, and the exit code before the JSON, because each
  // later value means something only if the earlier step succeeded.
  if (!spawn_error.empty()) return decode_failed_error(texts.not_run.value_or(spawn_error));
  if (run.exit.code != 0) return decode_failed_error(texts.failed);
  try {
    return nlohmann::json::parse(run.stdout_text);
  } catch (const nlohmann::json::exception& error) {
    return decode_failed_error(texts.not_json.value_or(error.what()));
  }
}

ProbeRecord track_of(std::vector<std::uint32_t> sample_rates, const nlohmann::json& document) {
  const auto* format = member(document, "format");
  return {std::move(sample_rates), format ? probe_start_time(*format) : 0.0};
}

}  // namespace

// Size and time in nanoseconds identify a file's state: 2 s and 5 ns become 2000000005. A file
// that cannot be read by stat has no stamp and so is neither found in the cache nor stored there.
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
  // Stamps are taken before probing. If a file changes during its probe, the record is stored
  // under the old stamp and the next lookup misses, instead of matching stale data.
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
  // Two callers that miss the same path at once may both probe it; the later store then replaces
  // the earlier.
  auto probed = probe_media_parallel(missed, probe_workers, probe);
  {
    std::lock_guard lock(cache.mutex);
    // A full cache is emptied whole. This call loses nothing, since its hits were copied out
    // above.
    if (cache.entries.size() + misses.size() > probe_cache_limit) cache.entries.clear();
    for (std::size_t k = 0; k < misses.size(); ++k) {
      const auto i = misses[k];
      // Failures are not stored, so the next call tries them again.
      if (probed[k] && stamps[i]) cache.entries[paths[i]] = {*stamps[i], probed[k].value()};
    }
  }
  std::vector<ProbeResult> results;
  std::size_t k = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (hits[i]) {
      results.emplace_back(std::move(*hits[i]));
    } else {
      // k advances only on misses, in the order they were gathered. For A, B, C with B cached,
      // probed[0] goes to A and probed[1] to C.
      results.push_back(std::move(probed[k++]));
    }
  }
  return results;
}

// One audio stream without a readable rate fails the whole list, while a file with no audio stream
// gives an empty list and no error.
Result<std::vector<std::uint32_t>> collect_audio_sample_rates(const nlohmann::json& streams) {
  std::vector<std::uint32_t> rates;
  for (const auto& stream : streams) {
    const auto* type = member(stream, "codec_type");
    if (!type || *type != "audio") continue;
    const auto rate = parse_rate(member(stream, "sample_rate"));
    if (!rate) return no_sample_rate_error();
    rates.push_back(*rate);
  }
  return rates;
}

std::optional<double> finite_real_text(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan", hence the finite test beside the check that the whole
  // text was used.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

double probe_start_time(const nlohmann::json& format) {
  const auto* value = member(format, "start_time");
  // A missing or unreadable start time, such as "N/A", counts as 0 and does not fail the probe.
  if (!value || !value->is_string()) return 0.0;
  return finite_real_text(value->get_ref<const std::string&>()).value_or(0.0);
}

// The protocol list keeps ffprobe to local kinds, so a network address named inside a project file
// is not opened. A track without sound succeeds here with an empty rate list.
ProbeResult probe_project_track(const std::filesystem::path& ffprobe,
                                const std::filesystem::path& path) {
  auto document = run_ffprobe(
      {ffprobe.string(), "-v", "error", "-protocol_whitelist", "file,pipe,crypto", "-show_entries",
       "format=start_time:stream=codec_type,sample_rate", "-of", "json", path.string()},
      {std::nullopt, "Impossible de lire une piste du projet.", std::nullopt});
  if (!document) return document.error();
  const auto* streams = member(*document, "streams");
  if (!streams || !streams->is_array()) {
    return decode_failed_error("Pistes audio indisponibles.");
  }
  auto rates = collect_audio_sample_rates(*streams);
  if (!rates) return rates.error();
  return track_of(std::move(*rates), *document);
}

ProbeResult probe_online_track(const std::filesystem::path& ffprobe, const MediaInput& input) {
  // Relay inputs may use http and tcp, local paths may not. The rw_timeout option counts
  // microseconds, so 30000000 gives up on a stalled read after 30 seconds.
  const bool online = std::holds_alternative<RelayResource>(input);
  auto document = run_ffprobe(
      {ffprobe.string(), "-v", "error", "-rw_timeout", "30000000", "-protocol_whitelist",
       online ? "http,tcp,crypto" : "file,pipe,crypto", "-show_entries",
       "format=start_time:stream=codec_type,sample_rate", "-of", "json", media_input_url(input)},
      {"Impossible de préparer la piste en ligne.",
       "La piste en ligne est indisponible. Réessayez.", "Métadonnées audio en ligne invalides."});
  if (!document) return document.error();
  const auto* streams = member(*document, "streams");
  if (!streams || !streams->is_array()) return decode_failed_error("Piste en ligne absente.");
  auto rates = collect_audio_sample_rates(*streams);
  if (!rates) return rates.error();
  // Unlike a project track, an online track must have at least one audio stream.
  if (rates->empty()) return decode_failed_error("La piste en ligne ne contient pas de son.");
  return track_of(std::move(*rates), *document);
}

}  // namespace velmiran::audio
