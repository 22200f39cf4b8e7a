/*
 * Turns a source's audio into rows of peaks by running FFmpeg as a child process and cutting its
 * output into tiles. A start checks the arguments, spawns the child, registers its job in the
 * shared table and only then starts the finishing thread. The child's output thread fills and
 * sends whole tiles; the finishing thread waits for the child, sends the short last tile and
 * reports how the job ended. Whoever takes a job out of the table ends its FFmpeg by dropping it
 * outside the lock. The cancel flag shared by job and cutter stops further tiles.
 */
#include "proxy/waveform.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "ffmpeg/media_input.hpp"
#include "platform/base64.hpp"
#include "proxy/job_output.hpp"

namespace velmiran {
namespace {

// What FFmpeg says when the source has no audio stream to decode: an empty waveform, no failure.
constexpr std::string_view no_audio_stream = "does not contain any stream";

// The negated test also catches NaN, which compares false with everything. Casting NaN or an
// out-of-range double to an integer is undefined, so both ends are settled before the cast. As a
// double the upper literal is 2^64, hence >= rather than >.
std::uint64_t saturated_u64(double value) {
  if (!(value >= 0)) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::atomic<std::uint64_t> next_job_number{0};

// The counter makes the id unique within the process, even for two starts in the same second: the
// first job at second 1000 is "wf-0-1000", the next "wf-1-1000". A clock set before 1970 gives 0
// instead of a minus sign.
std::string new_job_id() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return "wf-" + std::to_string(next_job_number.fetch_add(1)) + "-" +
         std::to_string(std::max<std::int64_t>(seconds, 0));
}

bool tail_mentions(StderrTail& tail, std::string_view text) {
  const auto lines = stderr_tail_lines(tail, stderr_ring_lines);
  return std::any_of(lines.begin(), lines.end(), [text](const std::string& line) {
    return line.find(text) != std::string::npos;
  });
}

// Cuts the PCM byte stream into tiles and hands each complete tile on. Fed on the child's output
// thread; `flush` after the stream's end sends the last, shorter tile.
class TileCutter {
 public:
  // Two bytes per sample: a tile of 0.1 s is 800 samples, so the buffer holds 1600 bytes. Its size
  // stays fixed and serves as the tile length in `feed`.
  TileCutter(std::uint64_t tile_samples, std::uint32_t peaks_per_sec, SharedFlag cancel,
             std::function<void(std::uint32_t, std::string)> on_tile)
      : buffer_(2 * tile_samples),
        peaks_per_sec_(peaks_per_sec),
        cancel_(std::move(cancel)),
        on_tile_(std::move(on_tile)) {}

  // True when the tile length came out as 0 samples. The finishing code then kills the child,
  // because `feed` drops all its bytes.
  bool reads_nothing() const { return buffer_.empty(); }

  // Chunks may end anywhere, even inside a sample; `filled_` carries the rest over. With a
  // 1600-byte tile and chunks of 1000, the second chunk gives 600 bytes to tile 0 and 400 to tile
  // 1. A cancelled send leaves the buffer full, so without the `stopped_` test `take` would stay 0
  // and the loop would never end.
  void feed(std::string_view bytes) {
    while (!bytes.empty() && !stopped_ && !buffer_.empty()) {
      const std::size_t take = std::min(bytes.size(), buffer_.size() - filled_);
      std::memcpy(buffer_.data() + filled_, bytes.data(), take);
      filled_ += take;
      bytes.remove_prefix(take);
      if (filled_ == buffer_.size()) send_tile();
    }
  }

  // Uses the same unguarded fields as `feed`, so it may run only once the child's output has
  // ended; `finish` calls it after `wait`.
  void flush() {
    if (filled_ > 0 && !stopped_) send_tile();
  }

 private:
  // The cancel flag is looked at before each tile goes out; once set, nothing more is sent.
  void send_tile() {
    if (cancel_->load()) {
      stopped_ = true;
      return;
    }
    // Shorter than a full tile only from `flush`. An odd trailing byte is dropped: 801 bytes give
    // 400 samples.
    samples_.resize(filled_ / 2);
    for (std::size_t i = 0; i < samples_.size(); ++i) {
      std::int16_t sample;
      std::memcpy(&sample, buffer_.data() + 2 * i, sizeof sample);  // little-endian host
      // Maps -32768 to exactly -1.0 and 32767 to just under 1.0.
      samples_[i] = static_cast<float>(sample) * (1.0f / 32768.0f);
    }
    on_tile_(index_++, encode_peaks_b64(compute_tile_peaks(samples_, peaks_per_sec_)));
    filled_ = 0;
  }

  std::vector<char> buffer_;  // one tile of s16le bytes, allocated once per job
  std::vector<float> samples_;
  std::size_t filled_ = 0;
  std::uint32_t index_ = 0;
  bool stopped_ = false;
  std::uint32_t peaks_per_sec_;
  SharedFlag cancel_;
  std::function<void(std::uint32_t, std::string)> on_tile_;
};

std::string exit_failure(const platform::ChildExit& exit) {
  if (exit.signal != 0) return "ffmpeg killed by signal " + std::to_string(exit.signal);
  return "ffmpeg exited with code " + std::to_string(exit.code);
}

// The job taken out of the table under its lock; the caller drops it after unlocking, so no
// process is killed or waited for while the lock is held.
std::optional<WaveformJob> take_job(WaveformJobTable& table, const std::string& job_id) {
  std::lock_guard lock(table.lock);
  const auto found = table.jobs.find(job_id);
  if (found == table.jobs.end()) return std::nullopt;
  // Moved out before the erase, because erasing runs the entry's destructor under the lock; it
  // returns at once only if the entry no longer holds a child.
  std::optional<WaveformJob> job(std::move(found->second));
  table.jobs.erase(found);
  return job;
}

bool is_closed(WaveformJobTable& table) {
  std::lock_guard lock(table.lock);
  return table.closed;
}

Result<Nothing> check_source(const std::string& path) {
  std::error_code ignored;
  // With an error_code the lookup does not throw; one that fails counts as a missing file.
  if (path.empty() || !std::filesystem::exists(path, ignored)) {
    return "source file not found: " + path;
  }
  return check_local_media(path);
}

// The first test is negated so that NaN is refused too. At the upper limits a tile is 28,800,000
// samples, a buffer of 57.6 MB, with one peak per sample.
Result<Nothing> check_grid(const StartWaveformArgs& args) {
  if (!(args.tile_duration_sec >= waveform_min_tile_sec)) {
    return "tileDurationSec too small: at least 0.1 s";
  }
  if (args.tile_duration_sec > waveform_max_tile_sec) {
    return "tileDurationSec too large: at most 3600 s";
  }
  if (args.peaks_per_sec < 1) return "peaksPerSec too small: at least 1";
  if (args.peaks_per_sec > waveform_max_peaks_per_sec) {
    return "peaksPerSec too large: at most 8000";
  }
  return Nothing{};
}

}  // namespace

// The step may be fractional: 3 peaks per second give 2666.67 samples and bounds 0, 2667, 5333,
// 8000. Each bound is computed from the index rather than added up, so rounding does not drift,
// and neighbours share a bound, so no sample between them is skipped or counted twice.
std::vector<float> compute_tile_peaks(std::span<const float> samples, std::uint32_t peaks_per_sec) {
  const double step = waveform_sample_rate / std::max<std::uint32_t>(peaks_per_sec, 1);
  const std::size_t length = samples.size();
  // Rounding up gives a partial last bucket its own peak: 1000 samples at 100 peaks per second
  // have a step of 80, so 12.5 becomes 13 and the last bucket covers 960 to 1000.
  const auto count =
      std::max<std::uint64_t>(saturated_u64(std::ceil(static_cast<double>(length) / step)), 1);
  std::vector<float> peaks(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t start = saturated_u64(std::round(static_cast<double>(i) * step));
    const std::uint64_t end = std::min<std::uint64_t>(
        saturated_u64(std::round(static_cast<double>(i + 1) * step)), length);
    // Keeps the 0 already stored and avoids dividing by zero below. Besides an empty tile,
    // rounding can cause this: 8 samples at a step of 2.5 give 4 buckets, and the last starts at
    // round(7.5) = 8, the end of the tile.
    if (start >= end) continue;
    float largest = 0.0f;
    float squares = 0.0f;
    for (std::uint64_t s = start; s < end; ++s) {
      const float sample = samples[s];
      largest = std::max(largest, std::fabs(sample));
      squares += sample * sample;
    }
    const float rms = std::sqrt(squares / static_cast<float>(end - start));
    // One full-scale sample among three silent ones has rms 0.5 and maximum 1, so the peak is 0.15
    // + 0.7 = 0.85; a steady full-scale bucket gives 1.
    peaks[i] = 0.3f * rms + 0.7f * largest;
  }
  return peaks;
}

std::string encode_peaks_b64(std::span<const float> peaks) {
  std::string bytes(peaks.size() * 4, '\0');
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &peaks[i], 4);
    // Shifting writes the lowest byte first whatever the host's byte order: 1.0f, bits 0x3F800000,
    // becomes 00 00 80 3F.
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<char>(bits >> (8 * b));
  }
  return base64_encode(bytes);
}

std::uint64_t tile_sample_count(double tile_duration_sec) {
  return saturated_u64(std::trunc(tile_duration_sec * waveform_sample_rate));
}

std::vector<std::string> waveform_ffmpeg_arguments(const std::string& source,
                                                   const std::optional<std::string>& secondary) {
  std::vector<std::string> arguments{"-i", ffmpeg_file_input(source)};
  if (secondary) {
    // The secondary source is inverted and added, so what both share cancels out: 0.5 against 0.2
    // leaves 0.3. `normalize=0` keeps amix from scaling the inputs, and `duration=first` ends the
    // result with the main source.
    arguments.insert(
        arguments.end(),
        {"-i", ffmpeg_file_input(*secondary), "-filter_complex",
         "[1:a]volume=-1[inv];[0:a][inv]amix=inputs=2:duration=first:normalize=0[voice]", "-map",
         "[voice]"});
  }
  // Rate, channel count and sample format must agree with `waveform_sample_rate` and the cutter's
  // two-byte samples, since raw PCM carries no header to tell them.
  arguments.insert(arguments.end(),
                   {"-vn", "-ac", "1", "-ar", "8000", "-f", "s16le", "-acodec", "pcm_s16le", "-"});
  return arguments;
}

WaveformJob::WaveformJob(std::shared_ptr<platform::ChildProcess> child, SharedFlag cancel)
    : child(std::move(child)), cancel(std::move(cancel)) {}

// The flag is raised before the kill, so the finishing thread, woken by the child's end, reports
// "cancelled" and not a failed exit. A job without a child has nothing to end.
WaveformJob::~WaveformJob() {
  if (!child) return;
  cancel->store(true, std::memory_order_seq_cst);
  child->kill_tree();
  child->wait();
}

WaveformState::WaveformState() : threads(std::make_unique<JobThreads>()) {}

WaveformState::~WaveformState() {
  std::map<std::string, WaveformJob> ending;
  {
    std::lock_guard lock(jobs->lock);
    // Set under the same lock that empties the table, so handlers that look afterwards send
    // nothing.
    jobs->closed = true;
    ending.swap(jobs->jobs);
  }
  ending.clear();  // kills and waits, outside the lock
  // Joined last: the finishing threads may sit in `child->wait()` until the children are killed
  // above.
  threads->join();
}

// The cutter, the stderr tail and the child are shared because the callbacks and `finish` go on
// using them after this returns. `finish` itself is not run here; the caller must start it.
Result<WaveformRun> spawn_waveform_extraction(const std::filesystem::path& ffmpeg,
                                              const StartWaveformArgs& args,
                                              WaveformHandlers handlers,
                                              WaveformExitRule exit_rule) {
  auto cancel = lowered_flag();
  auto tail = std::make_shared<StderrTail>();
  auto cutter = std::make_shared<TileCutter>(tile_sample_count(args.tile_duration_sec),
                                             args.peaks_per_sec, cancel, std::move(handlers.tile));
  platform::ChildOptions options;
  options.argv = waveform_ffmpeg_arguments(args.source_path, args.secondary_source_path);
  options.argv.insert(options.argv.begin(), ffmpeg.string());
  options.on_stdout_bytes = [cutter](std::string_view bytes) { cutter->feed(bytes); };
  options.on_stderr_line = [tail](std::string_view line) {
    push_stderr_line(*tail, std::string(line));
  };
  std::string error;
  std::shared_ptr<platform::ChildProcess> child =
      platform::ChildProcess::spawn(std::move(options), error);
  if (!child) return "ffmpeg spawn: " + error;

  auto finish = [child, cancel, tail, cutter, exit_rule, handlers = std::move(handlers)] {
    // Tiles of no sample: nothing to read, the job ends at once.
    if (cutter->reads_nothing()) child->kill_tree();
    const auto exit = child->wait();  // every output byte has been fed by now
    // Tested before the flush, so a cancelled job sends no last tile and ends through the error
    // handler.
    if (cancel->load()) return handlers.error(with_stderr_tail(*tail, "cancelled"));
    // Comes before the failure test, so the partial tile goes out even when an error follows it.
    cutter->flush();
    // A job with empty tiles was killed on purpose above, so its exit is no failure.
    const bool failed = exit_rule == WaveformExitRule::failure_is_error &&
                        !cutter->reads_nothing() && (exit.code != 0 || exit.signal != 0);
    if (failed && !tail_mentions(*tail, no_audio_stream)) {
      return handlers.error(with_stderr_tail(*tail, exit_failure(exit)));
    }
    handlers.end();
  };
  return WaveformRun{WaveformJob(std::move(child), std::move(cancel)), std::move(finish)};
}

WaveformHandlers waveform_event_handlers(EventSink emit, std::string job_id,
                                         std::shared_ptr<WaveformJobTable> table) {
  // Nothing is sent once the table is closed (the program is ending and nobody listens).
  auto take_out = [table, job_id] {
    if (is_closed(*table)) return false;
    take_job(*table, job_id);  // dropped here, after unlocking: FFmpeg is ended and collected
    return true;
  };
  WaveformHandlers handlers;
  handlers.tile = [emit, job_id, table](std::uint32_t index, std::string peaks) {
    if (is_closed(*table)) return;
    auto payload = shell::Json::object();
    payload["jobId"] = job_id;
    payload["tileIndex"] = index;
    payload["peaksB64"] = std::move(peaks);
    emit("waveform:tile", payload);
  };
  handlers.error = [emit, job_id, take_out](std::string message) {
    if (!take_out()) return;
    auto payload = shell::Json::object();
    payload["jobId"] = job_id;
    payload["message"] = std::move(message);
    emit("waveform:error", payload);
  };
  handlers.end = [emit, job_id, take_out] {
    if (!take_out()) return;
    auto payload = shell::Json::object();
    payload["jobId"] = job_id;
    emit("waveform:complete", payload);
  };
  return handlers;
}

Result<std::string> proxy_start_waveform_extraction(WaveformState& state, FfmpegState& ffmpeg,
                                                    const StartWaveformArgs& args, EventSink emit) {
  if (auto found = check_source(args.source_path); !found.ok()) return found.error();
  if (args.secondary_source_path) {
    if (auto found = check_source(*args.secondary_source_path); !found.ok()) return found.error();
  }
  if (auto grid = check_grid(args); !grid.ok()) return grid.error();
  auto program = ffmpeg_path(ffmpeg);
  if (!program.ok()) return program.error();

  auto job_id = new_job_id();
  auto run = spawn_waveform_extraction(
      program.value(), args, waveform_event_handlers(std::move(emit), job_id, state.jobs));
  if (!run.ok()) return run.error();
  {
    // Job numbers never repeat, so the id is new; nothing is ended under the lock.
    std::lock_guard lock(state.jobs->lock);
    state.jobs->jobs.try_emplace(job_id, std::move(run.value().job));
  }
  // Started only once the job is registered: a `finish` that ran earlier would find nothing to
  // take out, and the entry added after it would stay behind.
  state.threads->start(
      [finish = std::move(run.value().finish)](const std::stop_token&) { finish(); });
  return job_id;
}

// An unknown or already finished id succeeds as well. For a running job, the finishing thread then
// sends the "cancelled" error event.
Result<Nothing> proxy_cancel_waveform_extraction(WaveformState& state, const std::string& job_id) {
  take_job(*state.jobs, job_id);  // dropped after unlocking: FFmpeg is killed and waited for
  return Nothing{};
}

}  // namespace velmiran
