/*
 * Starts FFmpeg jobs that write playlist folders, tracks them in tables keyed by job id, and
 * reports how they go and end. Claiming a folder stops its earlier writers, spawning builds a
 * record that shares its cancel flag and error ring with the output callbacks, and inserting the
 * record lets `await_job` find it. Whoever takes a record out of its table, under the table's
 * lock, decides how that job's end is handled. Dropping a record kills FFmpeg and waits for it, so
 * records are dropped outside the lock.
 */
#include "proxy/jobs.hpp"

#include <utility>

#include "proxy/cache.hpp"
#include "proxy/files.hpp"
#include "proxy/master_playlist.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using namespace std::chrono_literals;

constexpr auto live_watch_limit = 120s;

// Takes out every record, for a shutdown; they are dropped (and their FFmpeg stopped) by the
// caller after the lock is released.
std::map<std::string, ProxyJob> take_all(ProxyJobTable& table) {
  std::lock_guard lock(table.lock);
  return std::exchange(table.jobs, {});
}

// A failed check counts as "not there yet", so the watcher simply looks again at its next
// interval.
bool first_segments_ready(const LiveWatch& watch) {
  std::error_code error;
  return fs::exists(watch.folder / "master.m3u8", error) &&
         fs::exists(watch.folder / "segment_video_000.ts", error) &&
         (!watch.expect_audio || fs::exists(watch.folder / "segment_emb_0_000.ts", error));
}

}  // namespace

ProxyJob::ProxyJob(std::shared_ptr<platform::ChildProcess> child, fs::path playlist,
                   SharedFlag cancel, std::shared_ptr<StderrTail> stderr_tail)
    : child(std::move(child)),
      playlist(std::move(playlist)),
      cancel(std::move(cancel)),
      stderr_tail(std::move(stderr_tail)) {}

// Dropping a record is what ends its FFmpeg. The null test skips a record without a child, which
// is what a `shared_ptr` leaves behind when it is moved from.
ProxyJob::~ProxyJob() {
  if (child) cancel_ffmpeg_child(*this);
}

// The order matters. The stop request comes first, so waiters woken by the kills return without
// reporting and no new thread starts. The records are dropped next, at the end of the inner block,
// which kills each FFmpeg. Only then can `join` finish, because a waiter blocked in
// `child->wait()` does not see the stop request until its child has exited.
ProxyState::~ProxyState() {
  threads.request_stop();
  {
    auto running = take_all(*jobs);
    auto sharing = take_all(*share_jobs);
  }
  threads.join();
}

ProxyContext proxy_context(shell::App& app) {
  // The sink holds a reference to `app`, so a copy handed to a job thread may be used only while
  // the app lives.
  return {[&app](std::string_view event, const Json& payload) { app.emit(event, payload); },
          app.paths().cache / "proxy",
          app.try_state<ProxyState>(),
          app.try_state<ProxyCache>(),
          app.try_state<HwAccelState>(),
          app.try_state<FfmpegState>()};
}

Result<FfmpegTools> ffmpeg_tools(FfmpegState& state) {
  auto ffmpeg = ffmpeg_path(state);
  if (!ffmpeg.ok()) return ffmpeg.error();
  auto ffprobe = ffprobe_path(state);
  if (!ffprobe.ok()) return ffprobe.error();
  return FfmpegTools{ffmpeg.value(), ffprobe.value()};
}

void cancel_ffmpeg_child(ProxyJob& job) {
  // Raised before the kill, so a waiter woken by the exit already finds the job marked as
  // cancelled, and the progress reader ignores lines still arriving.
  job.cancel->store(true, std::memory_order_seq_cst);
  job.child->kill_tree();
  job.child->wait();
}

Result<ProxyJob> spawn_hls_job(const fs::path& ffmpeg, std::vector<std::string> arguments,
                               const fs::path& playlist, double duration_sec,
                               ProgressReader::Report report) {
  auto cancel = lowered_flag();
  auto tail = std::make_shared<StderrTail>();
  // The reader and the record share one cancel flag: raising it through the record also silences
  // the progress reports.
  auto progress = std::make_shared<ProgressReader>(duration_sec, cancel, std::move(report));
  platform::ChildOptions options;
  options.argv.push_back(ffmpeg.string());
  for (auto& argument : arguments) options.argv.push_back(std::move(argument));
  // Relative file names in the arguments resolve against this folder. `claim_job_folder` compares
  // the same parent path to find the job again.
  options.working_directory = playlist.parent_path().string();
  // The callbacks own the reader and the ring through shared pointers and do not refer to the
  // record, which is moved into the table and may be dropped while output is still being
  // delivered.
  options.on_stdout_line = [progress](std::string_view line) { progress->line(line); };
  options.on_stderr_line = [tail](std::string_view line) {
    push_stderr_line(*tail, std::string(line));
  };
  std::string error;
  std::shared_ptr<platform::ChildProcess> child =
      platform::ChildProcess::spawn(std::move(options), error);
  if (!child) return CommandError("ffmpeg spawn: " + error);
  return ProxyJob(std::move(child), playlist, std::move(cancel), std::move(tail));
}

ProgressReader::Report proxy_progress(const EventSink& emit, std::string job_id,
                                      std::string source_path) {
  // Everything is captured by copy, because the report is called later, from the thread that reads
  // FFmpeg's output.
  return [emit, job_id = std::move(job_id),
          source_path = std::move(source_path)](const ProgressReport& report) {
    emit("proxy:progress", Json{{"jobId", job_id},
                                {"sourcePath", source_path},
                                {"percent", report.percent},
                                {"currentTimeSec", report.current_time_sec},
                                {"etaSec", report.eta_sec}});
  };
}

void insert_job(ProxyJobTable& table, const std::string& job_id, ProxyJob job) {
  // Declared before the lock and so destroyed after it: its destructor waits for FFmpeg, which
  // would otherwise block all users of the table.
  std::optional<ProxyJob> replaced;
  std::lock_guard lock(table.lock);
  // `emplace` does nothing when the key exists, so the old record has to come out first. Both
  // steps happen under one lock, so a waiter sees either the old record or the new one.
  if (auto node = table.jobs.extract(job_id)) replaced.emplace(std::move(node.mapped()));
  table.jobs.emplace(job_id, std::move(job));
}

std::optional<ProxyJob> take_job(ProxyJobTable& table, const std::string& job_id) {
  std::lock_guard lock(table.lock);
  auto node = table.jobs.extract(job_id);
  if (!node) return std::nullopt;
  return std::move(node.mapped());
}

Result<Nothing> claim_job_folder(const ProxyContext& context, const fs::path& folder,
                                 const std::string& claimant) {
  std::vector<std::pair<std::string, ProxyJob>> writers;
  {
    auto& table = *context.state->jobs;
    std::lock_guard lock(table.lock);
    for (auto it = table.jobs.begin(); it != table.jobs.end();) {
      if (it->second.playlist.parent_path() == folder) {
        // `it++` moves the iterator on before its node leaves the map; an extracted element can no
        // longer be used to advance.
        auto node = table.jobs.extract(it++);
        writers.emplace_back(node.key(), std::move(node.mapped()));
      } else {
        ++it;
      }
    }
  }
  // Runs without the lock, since each cancel waits for a process. All writers must have ended
  // before the folder is removed, or they could write into the fresh one.
  for (auto& [job_id, job] : writers) {
    cancel_ffmpeg_child(job);
    // The claimant's own earlier run is replaced, not ended: its listener goes on waiting.
    if (job_id != claimant) {
      // A displaced job's waiter finds no record under its id and returns nothing, so its end has
      // to be announced here.
      context.emit("proxy:error",
                   proxy_error_payload(job_id, "cancelled",
                                       "proxy job displaced by another job for the same source"));
    }
  }
  writers.clear();
  remove_folder(folder);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return CommandError(error.message());
  return Nothing{};
}

// `child` is taken by value, so the process object survives even if another thread drops the
// record during the wait.
std::optional<FinishedJob> await_job(ProxyJobTable& table, const std::string& job_id,
                                     std::shared_ptr<platform::ChildProcess> child,
                                     const std::stop_token& stop) {
  while (true) {
    const auto exit = child->wait();
    if (stop.stop_requested()) return std::nullopt;
    std::optional<ProxyJob> record;
    {
      std::lock_guard lock(table.lock);
      const auto found = table.jobs.find(job_id);
      if (found == table.jobs.end()) return std::nullopt;
      // The same id with another child means the job was replaced. If `insert_job` swaps child A
      // for B, dropping A's record ends the wait on A; the loop then finds B and waits for that
      // one.
      if (found->second.child != child) {
        child = found->second.child;
        continue;
      }
      record.emplace(std::move(table.jobs.extract(found).mapped()));
    }
    // Read before `record` is destroyed, because its destructor raises this same flag even for a
    // job that ended by itself.
    const bool cancelled = record->cancel->load();
    return FinishedJob{exit, cancelled, record->stderr_tail};
  }
}

std::string stderr_tail_text(const FinishedJob& finished) {
  return joined_lines(stderr_tail_lines(*finished.stderr_tail, stderr_tail_in_errors));
}

void live_playable_watcher(const ProxyContext& context, const LiveWatch& watch,
                           const std::stop_token& stop) {
  const auto deadline = std::chrono::steady_clock::now() + live_watch_limit;
  while (std::chrono::steady_clock::now() < deadline && !watch.cancel->load()) {
    // Segments are checked first, so the master playlist is completed only when there is something
    // to play. A failure of either step leads to another look after the interval.
    if (first_segments_ready(watch) && ensure_master_variant(watch.folder)) {
      // Looked at again because the job may have been cancelled during the file work above.
      if (!stop.stop_requested() && !watch.cancel->load()) announce_live_playable(context, watch);
      return;
    }
    if (!JobThreads::sleep_for(stop, watch.interval)) return;
  }
}

void announce_live_playable(const ProxyContext& context, const LiveWatch& watch) {
  // `exchange` returns the previous value, so when the watcher and the finisher arrive together
  // just one of them sends the event.
  if (watch.announced->exchange(true)) return;
  context.emit("proxy:livePlayable",
               proxy_path_payload(watch.job_id, watch.folder / "master.m3u8", watch.key));
}

Json proxy_path_payload(const std::string& job_id, const fs::path& master, const std::string& key) {
  return Json{{"jobId", job_id}, {"proxyPath", path_text(master)}, {"sourceKey", key}};
}

Json proxy_error_payload(const std::string& job_id, std::string_view kind,
                         const std::string& message) {
  return Json{{"jobId", job_id}, {"kind", kind}, {"message", message}};
}

void remove_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

std::optional<CacheEntry> finished_entry(const std::string& key, const std::string& source_path,
                                         const fs::path& folder,
                                         std::vector<std::string> project_ids, double duration_sec,
                                         std::optional<std::string> mp4) {
  const auto source = file_identity(source_path);
  if (!source) return std::nullopt;
  // The playlist path is stored relative to the cache root: key "ab" gives "ab/master.m3u8".
  return CacheEntry{key + "/master.m3u8",   source_path,     source->mtime,
                    source->size,           unix_now_secs(), dir_size_bytes(folder),
                    std::move(project_ids), duration_sec,    std::move(mp4)};
}

void record_and_enforce(const ProxyContext& context, const std::string& key,
                        std::optional<CacheEntry> entry) {
  if (!context.cache || !entry) return;
  // The entry is recorded before the limit is enforced, and `key` is passed along so the job just
  // finished is not the one evicted.
  [[maybe_unused]] auto recorded = proxy_cache_record(*context.cache, key, std::move(*entry));
  [[maybe_unused]] auto evicted = proxy_cache_enforce_limit(*context.cache, {key});
}

}  // namespace velmiran
