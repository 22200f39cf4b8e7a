/*
 * Runs transcodes from the start command to the cached proxy, one at a time with a queue behind
 * them. A start command either calls start_transcode_job or appends to the queue; a started job
 * gets a watcher thread and a waiter thread. The waiter checks the output, makes the MP4 copy and
 * records the cache entry, or reports the failure and removes the folder, then starts the next
 * waiting job. The job map and the queue are shared between threads, each under its own lock,
 * which is released before slow work begins.
 */
#include "proxy/generation.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>

#include <algorithm>

#include "ffmpeg/hwaccel.hpp"
#include "ffmpeg/media_input.hpp"
#include "ffmpeg/probe.hpp"
#include "ffmpeg/tool_run.hpp"
#include "log/file.hpp"
#include "proxy/cache.hpp"
#include "proxy/files.hpp"
#include "proxy/keys.hpp"
#include "proxy/master_playlist.hpp"
#include "proxy/transcode.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using namespace std::chrono_literals;

// Upper limit for the MP4 copy; a run that exceeds it counts as failed and playback falls back to
// HLS.
constexpr auto mp4_copy_time_limit = 600s;

// Everything the waiter thread needs, held by value because the command that started the job has
// returned long before FFmpeg ends.
struct TranscodeJob {
  LiveWatch live;  // job id, folder and key
  std::string project_id;
  std::string source;
  fs::path ffmpeg;
  double source_duration;
};

// What a finished transcode left: the variant FFmpeg may have left out of the master, the
// truncation check, the MP4 copy and the cache entry.
void finish_transcode(const ProxyContext& context, const TranscodeJob& job) {
  const auto& job_id = job.live.job_id;
  const auto& folder = job.live.folder;
  const auto& key = job.live.key;
  const double source_duration = job.source_duration;
  // Comes before the MP4 copy, which reads the master playlist and would miss a variant not listed
  // there.
  ensure_master_variant(folder);
  // Measured from the segments listed in the video playlist, so it reflects what was written even
  // though FFmpeg exited with 0.
  const double out = playlist_duration_sec(folder / "output_video.m3u8");
  if (is_truncated(out, source_duration)) {
    // Repeats the tolerance for the log line. A 600 s source may miss 30 s; for a 30 s source 5 %
    // is 1.5 s, so the 2 s floor applies.
    const double tolerance = std::max(0.05 * source_duration, 2.0);
    log::warn(proxy_log_target, "[proxy] truncated output detected: proxy " + one_decimal(out) +
                                    "s vs source " + one_decimal(source_duration) +
                                    "s (tolerance " + one_decimal(tolerance) +
                                    "s) — refusing to cache");
    context.emit(
        "proxy:error",
        proxy_error_payload(
            job_id, "ffmpeg",
            "Sortie tronquée : " + one_decimal(out) + "s sur " + one_decimal(source_duration) +
                "s. La source est peut-être corrompue autour de " + one_decimal(out) + "s."));
    remove_folder(folder);
    return;
  }
  // Announced before the MP4 copy, which may take minutes, so playback need not wait for it.
  announce_live_playable(context, job.live);
  const auto master = folder / "master.m3u8";
  // A failed copy is not fatal: the HLS files are complete, and the entry is recorded without an
  // MP4 path.
  const bool mp4 = remux_hls_to_mp4(job.ffmpeg, master, folder / "proxy.mp4");
  if (!mp4) {
    log::warn(proxy_log_target, "[proxy] HLS→MP4 remux failed for " + key +
                                    "; cache entry will fall back to HLS playback");
  }
  // The MP4 path is stored relative to the cache root, as "<key>/proxy.mp4". Recording precedes
  // "proxy:complete", so a listener that reacts to the event looks up a cache that was already
  // updated.
  record_and_enforce(context, key,
                     finished_entry(key, job.source, folder, {job.project_id}, out,
                                    mp4 ? std::optional(key + "/proxy.mp4") : std::nullopt));
  context.emit("proxy:complete", proxy_path_payload(job_id, master, key));
}

// Body of the waiter thread. Exit code 0 leads to the checks in finish_transcode, any other result
// to an error event and the removal of the folder. When await_job answers nothing, no event is
// sent and the folder is left alone.
void transcode_job_waiter(const ProxyContext& context, const TranscodeJob& job,
                          std::shared_ptr<platform::ChildProcess> child,
                          const std::stop_token& stop) {
  const auto finished = await_job(*context.state->jobs, job.live.job_id, std::move(child), stop);
  if (finished && finished->exit.code == 0) {
    finish_transcode(context, job);
  } else if (finished) {
    context.emit("proxy:error",
                 proxy_error_payload(job.live.job_id, finished->cancelled ? "cancelled" : "ffmpeg",
                                     "ffmpeg exited with status " + exit_code_text(finished->exit) +
                                         "\n" + stderr_tail_text(*finished)));
    remove_folder(job.live.folder);
  }
  // Reached after success, failure and cancellation alike. proxy_cancel_generation starts no
  // successor itself, so this is what moves the queue on; once a stop is requested the waiting
  // jobs stay where they are.
  if (!stop.stop_requested()) start_next_queued_job(context);
}

// Closes every "output_*.m3u8" of a cancelled job's folder so its segments stay playable.
bool close_variant_playlists(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) return false;
  bool closed = true;
  for (const auto& item : listing) {
    const auto name = item.path().filename().string();
    if (!name.starts_with("output_") || !name.ends_with(".m3u8")) continue;
    const int fd = ::open(item.path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    constexpr std::string_view endlist = "#EXT-X-ENDLIST\n";
    // The write stands before the old value of closed, so one failed playlist does not keep the
    // later ones from getting their end tag, while the failure still sticks in the result.
    closed = fd >= 0 &&
             ::write(fd, endlist.data(), endlist.size()) == static_cast<ssize_t>(endlist.size()) &&
             closed;
    if (fd >= 0) ::close(fd);
  }
  return closed;
}

// Stops a running job and keeps what it wrote when a first video segment exists.
bool keep_cancelled_segments(ProxyJob& job) {
  const auto folder = job.playlist.parent_path();
  // FFmpeg is stopped first, so that it does not go on writing to playlists that are about to be
  // closed or to a folder about to be removed.
  cancel_ffmpeg_child(job);
  std::error_code error;
  // Without the first video segment there is nothing to play, so the folder goes and the caller
  // reports keptSegments as false.
  if (!fs::exists(folder / "segment_video_000.ts", error)) {
    remove_folder(folder);
    return false;
  }
  if (!close_variant_playlists(folder)) {
    log::warn(proxy_log_target,
              "[proxy] failed to append #EXT-X-ENDLIST to one or more variant playlists in " +
                  folder.string() + "; partial not playable");
    remove_folder(folder);
    return false;
  }
  return true;
}

}  // namespace

Result<std::string> proxy_start_generation(const ProxyContext& context,
                                           const StartProxyArgs& args) {
  // Held for the whole command. Otherwise two simultaneous calls could both count zero running
  // jobs and both start a transcode.
  std::lock_guard one_start_at_a_time(context.state->starting);
  if (!source_exists(args.source_path)) {
    return CommandError(missing_source_text(args.source_path));
  }
  auto key = proxy_cache_key(args.source_path, args.video_only);
  if (!key.ok()) return key.error();
  const auto job_id = key.value() + "-" + args.project_id;
  std::size_t running = 0;
  {
    // Remuxes are counted too, so a transcode also queues behind a running remux.
    std::lock_guard lock(context.state->jobs->lock);
    running = context.state->jobs->jobs.size();
  }
  if (running == 0) {
    auto started = start_transcode_job(context, job_id, args);
    if (!started.ok()) return started.error();
    return job_id;
  }
  std::size_t position = 0;
  {
    std::lock_guard lock(context.state->queue->lock);
    context.state->queue->waiting.push_back({job_id, args});
    // Read after the push and under the same lock, so the first waiting job gets position 1.
    position = context.state->queue->waiting.size();
  }
  context.emit("proxy:queued",
               Json{{"jobId", job_id}, {"sourcePath", args.source_path}, {"position", position}});
  return job_id;
}

Result<Nothing> start_transcode_job(const ProxyContext& context, const std::string& job_id,
                                    const StartProxyArgs& args) {
  // Checked again here because a queued job may start long after its command was accepted, and the
  // source can vanish meanwhile.
  if (!source_exists(args.source_path)) return missing_source_text(args.source_path);
  auto tools = ffmpeg_tools(*context.ffmpeg);
  if (!tools.ok()) return tools.error();
  auto probe = probe_video(args.source_path, tools.value().ffprobe);
  if (!probe.ok()) return probe.error();
  auto key = proxy_cache_key(args.source_path, args.video_only);
  if (!key.ok()) return key.error();

  std::error_code error;
  // The root has to exist before its free space is read, since available_disk_space answers
  // nothing for a missing path.
  fs::create_directories(context.root, error);
  if (error) return "create cache dir: " + error.message();
  const auto source = file_identity(args.source_path);
  const auto available = available_disk_space(context.root);
  // The check is skipped when the source size or the free space is unknown; the transcode then
  // goes ahead.
  if (source && available && *available < needed_disk_space(source->size)) {
    return low_disk_space_text(*available, needed_disk_space(source->size));
  }
  const auto folder = context.root / key.value();
  // Claiming empties the folder, so it comes after the probe and the space check: a refusal there
  // leaves an existing proxy untouched.
  if (auto claimed = claim_job_folder(context, folder, job_id); !claimed.ok()) {
    return "create proxy dir: " + claimed.error().value.get<std::string>();
  }

  const auto& described = probe.value();
  // Filled by position, so the order must follow the fields of TranscodeRequest. A video-only job
  // passes no audio tracks, and without acceleration state the encoder choice falls back to the
  // CPU.
  const TranscodeRequest request{
      args.video_only ? std::vector<AudioTrackInfo>{} : described.audio_tracks,
      args.source_path,
      folder / "master.m3u8",
      {},
      tools.value().ffmpeg,
      described.duration_sec,
      args.max_height,
      args.crf,
      described.hdr,
      ffmpeg_has_zscale(*context.ffmpeg),
      context.hwaccel ? hwaccel_current(*context.hwaccel) : HwAccel::cpu};
  auto job = spawn_transcode(request, proxy_progress(context.emit, job_id, args.source_path));
  if (!job.ok()) return job.error();
  // Both handles are copied out before the job record is moved into the job map on the next lines.
  const auto child = job.value().child;
  const auto cancel = job.value().cancel;
  insert_job(*context.state->jobs, job_id, std::move(job.value()));
  const LiveWatch watch{
      job_id, folder, key.value(), cancel, !args.video_only && !described.audio_tracks.empty(),
      200ms};
  // The lambdas capture by value, because the references passed to this function may be gone while
  // the threads still run.
  context.state->threads.start(
      [context, watch](std::stop_token stop) { live_playable_watcher(context, watch, stop); });
  const TranscodeJob finished{watch, args.project_id, args.source_path, tools.value().ffmpeg,
                              described.duration_sec};
  context.state->threads.start([context, finished, child](std::stop_token stop) {
    transcode_job_waiter(context, finished, child, stop);
  });
  return Nothing{};
}

// Loops past jobs that cannot start, so one vanished source does not block those behind it. It
// ends at the first successful start, whose waiter calls back here, or when the queue is empty.
void start_next_queued_job(const ProxyContext& context) {
  while (true) {
    std::optional<QueuedTranscode> next;
    {
      std::lock_guard lock(context.state->queue->lock);
      if (context.state->queue->waiting.empty()) return;
      // Taken out under the lock but started after its release, so new jobs can be queued and
      // waiting ones cancelled during the probe.
      next.emplace(std::move(context.state->queue->waiting.front()));
      context.state->queue->waiting.pop_front();
    }
    auto started = start_transcode_job(context, next->job_id, next->args);
    if (started.ok()) return;
    context.emit("proxy:error", proxy_error_payload(next->job_id, "ffmpeg",
                                                    "Failed to start queued proxy job: " +
                                                        started.error().value.get<std::string>()));
  }
}

void start_next_queued_job_when_idle(const ProxyContext& context) {
  {
    // The inner scope drops the jobs lock before the next job is started, which takes far longer
    // than the check.
    std::lock_guard lock(context.state->jobs->lock);
    if (!context.state->jobs->jobs.empty()) return;
  }
  start_next_queued_job(context);
}

// Looks among the running jobs first, then in the queue. An unknown id, such as that of a job that
// has just finished, succeeds without an event.
Result<Nothing> proxy_cancel_generation(const ProxyContext& context, const std::string& job_id) {
  std::optional<ProxyJob> record;
  {
    std::lock_guard lock(context.state->jobs->lock);
    // Extracting the record makes this call its sole owner: a second cancel no longer finds it,
    // and stopping FFmpeg happens without the lock.
    if (auto node = context.state->jobs->jobs.extract(job_id)) {
      record.emplace(std::move(node.mapped()));
    }
  }
  if (record) {
    const bool kept = keep_cancelled_segments(*record);
    context.emit("proxy:error",
                 proxy_error_payload(job_id, "cancelled", "transcode cancelled by user"));
    context.emit("proxy:cancelledPartial", Json{{"jobId", job_id}, {"keptSegments", kept}});
    return Nothing{};
  }
  bool found = false;
  {
    std::lock_guard lock(context.state->queue->lock);
    // Removes all waiting entries with this id, since starting the same source twice for one
    // project queues two with equal ids.
    found = std::erase_if(context.state->queue->waiting, [&](const QueuedTranscode& queued) {
              return queued.job_id == job_id;
            }) > 0;
  }
  if (found) {
    context.emit("proxy:error",
                 proxy_error_payload(job_id, "cancelled", "queued transcode cancelled by user"));
  }
  return Nothing{};
}

std::optional<std::uint64_t> available_disk_space(const fs::path& path) {
  std::error_code error;
  const auto canonical = fs::canonical(path, error);
  if (error) return std::nullopt;
  struct statvfs volume {};
  if (::statvfs(canonical.c_str(), &volume) != 0) return std::nullopt;
  // f_bavail counts the blocks open to unprivileged users, which can be fewer than all free
  // blocks; f_frsize is the unit it is counted in.
  return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

std::uint64_t needed_disk_space(std::uint64_t source_size) {
  // A 1,000,000,000-byte source gives an estimate of 500,000,000 and a need of 750,000,000 bytes.
  // A 100,000,000-byte source falls under the floor of 104,857,600 and needs 157,286,400.
  const auto estimate = std::max<std::uint64_t>(source_size / 2, 104'857'600);
  return estimate + estimate / 2;
}

std::string low_disk_space_text(std::uint64_t available, std::uint64_t needed) {
  // Shifting right by 30 divides by 1 GiB and drops the remainder: 5,905,580,032 bytes, or 5.5
  // GiB, print as 5.
  return "Espace disque insuffisant pour générer le proxy.\nDisponible: " +
         std::to_string(available >> 30) +
         " GB · estimation requise: " + std::to_string(needed >> 30) +
         " GB.\nLibérez de l'espace ou réduisez la limite du cache.";
}

bool remux_hls_to_mp4(const fs::path& ffmpeg, const fs::path& master, const fs::path& mp4) {
  std::string spawn_error;
  // Streams are copied without re-encoding, and "-map 0" takes them all instead of one per kind.
  // "+faststart" puts the index at the front so playback can begin before the whole file is read.
  const auto run =
      platform::run_to_end({ffmpeg.string(), "-y", "-i", ffmpeg_file_input(master), "-c", "copy",
                            "-movflags", "+faststart", "-map", "0", mp4.string()},
                           mp4_copy_time_limit, spawn_error);
  if (!spawn_error.empty()) {
    log::warn(proxy_log_target, "[proxy] ffmpeg remux spawn failed: " + spawn_error);
    return false;
  }
  if (succeeded(run)) return true;
  log::warn(proxy_log_target, "[proxy] ffmpeg remux exited with status " +
                                  exit_code_text(run.exit) + "\n" +
                                  failure_cause(run, mp4_copy_time_limit));
  // A failed or timed-out run can leave a partial MP4 behind, which must not remain beside the HLS
  // files.
  std::error_code ignored;
  fs::remove(mp4, ignored);
  return false;
}

}  // namespace velmiran
