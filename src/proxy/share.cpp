/*
 * Produces an HLS copy of a source video with its stems, keyed by source and stem list, and
 * reports on it through events. The start command answers at once for a running or finished job;
 * otherwise it clears the folder, probes the source, spawns FFmpeg as a remux or a transcode,
 * records the job in the share table and hands the child to a waiter thread. The waiter sends the
 * closing event and removes the folder of a failed job. Folder, job id and events derive from one
 * key, which ties a later call to earlier work.
 */
#include "proxy/share.hpp"

#include "ffmpeg/hwaccel.hpp"
#include "ffmpeg/probe.hpp"
#include "log/file.hpp"
#include "proxy/cache.hpp"
#include "proxy/files.hpp"
#include "proxy/keys.hpp"
#include "proxy/master_playlist.hpp"
#include "proxy/remux.hpp"
#include "proxy/transcode.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;
using shell::Json;

constexpr std::uint64_t share_remux_size_limit = 524'288'000;
constexpr std::uint32_t share_max_height = 720;
constexpr std::uint32_t share_crf = 23;

struct ShareJob {
  std::string job_id;
  fs::path folder;
  std::string key;
  std::string project_id;
};

// Progress and closing events both start from these two fields, so a listener can match them to
// the same job.
Json share_event(const ShareJob& job) {
  return Json{{"projectId", job.project_id}, {"shareMediaKey", job.key}};
}

ProgressReader::Report share_progress(const EventSink& emit, const ShareJob& job) {
  // Captures copies, because the callback goes on being used after the command that built it has
  // returned.
  return [emit, job](const ProgressReport& report) {
    auto payload = share_event(job);
    payload["percent"] = report.percent;
    payload["currentTimeSec"] = report.current_time_sec;
    payload["etaSec"] = report.eta_sec;
    emit("cloud-media://gen-progress", payload);
  };
}

void share_job_waiter(const ProxyContext& context, const ShareJob& job,
                      std::shared_ptr<platform::ChildProcess> child, const std::stop_token& stop) {
  const auto finished = await_job(*context.state->share_jobs, job.job_id, std::move(child), stop);
  // Without a finished record the waiter sends no event and leaves the folder alone.
  if (!finished) return;
  auto payload = share_event(job);
  if (finished->exit.code == 0) {
    // Runs before the closing event, so whoever reads the master playlist on "done" finds this
    // step completed.
    ensure_master_variant(job.folder);
    payload["percent"] = 100.0;
    payload["done"] = true;
    context.emit("cloud-media://gen-progress", payload);
    return;
  }
  const auto tail = stderr_tail_text(*finished);
  const auto exited = exit_code_text(finished->exit);
  log::warn("velmiran::cloud_media", "[cloud-media] share proxy generation failed for " + job.key +
                                         ": exited " + exited + "\n" + tail);
  payload["done"] = true;
  // A cancelled job reports the bare word "cancelled", while a failure carries the exit code and
  // the last FFmpeg output.
  payload["error"] = finished->cancelled ? "cancelled" : "ffmpeg exited " + exited + "\n" + tail;
  context.emit("cloud-media://gen-progress", payload);
  remove_folder(job.folder);
}

// The answer can be out of date once the lock is released; the start command relies on its own
// `starting` lock to keep a second start out.
bool share_job_running(ProxyJobTable& table, const std::string& job_id) {
  std::lock_guard lock(table.lock);
  return table.jobs.contains(job_id);
}

Result<ProxyJob> spawn_share_job(const ProxyContext& context, const ShareJob& job,
                                 const std::string& source, const std::vector<StemPathArg>& stems,
                                 const VideoProbe& probe, const fs::path& ffmpeg) {
  const auto size = file_identity(source);
  const auto master = job.folder / "master.m3u8";
  auto report = share_progress(context.emit, job);
  // A source whose size cannot be read counts as 0 bytes, so its codec alone decides.
  if (!share_needs_transcode(probe.video_codec, size ? size->size : 0)) {
    return spawn_remux(
        {source, master, probe.audio_tracks, stems, probe.video_codec, ffmpeg, probe.duration_sec},
        std::move(report));
  }
  return spawn_transcode(
      {probe.audio_tracks, source, master, stems, ffmpeg, probe.duration_sec, share_max_height,
       share_crf, probe.hdr, ffmpeg_has_zscale(*context.ffmpeg),
       context.hwaccel ? hwaccel_current(*context.hwaccel) : HwAccel::cpu},
      std::move(report));
}

}  // namespace

Json encode(const ShareProxyResult& result) {
  return Json{{"shareMediaKey", result.share_media_key},
              {"masterPath", result.master_path},
              {"wasCached", result.was_cached}};
}

bool share_needs_transcode(std::string_view video_codec, std::uint64_t size) {
  std::string codec(video_codec);
  // std::tolower is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char first.
  for (auto& c : codec) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return !(codec == "h264" && size <= share_remux_size_limit);
}

bool share_proxy_complete(const fs::path& folder) {
  if (!master_playlist_ready(folder / "master.m3u8")) return false;
  std::error_code error;
  bool any = false;
  for (const auto& item : fs::directory_iterator(folder, error)) {
    const auto name = item.path().filename().string();
    if (!name.starts_with("output_") || !name.ends_with(".m3u8")) continue;
    if (!playlist_ended(item.path())) return false;
    // A master playlist alone is not enough: at least one "output_*.m3u8" must exist, and one that
    // is still open makes the answer false.
    any = true;
  }
  return any && !error;
}

Result<ShareProxyResult> proxy_start_share_generation(const ProxyContext& context,
                                                      const StartShareProxyArgs& args) {
  // Held to the end, so a second call for the same key waits and then finds the job inserted by
  // the first instead of clearing its folder.
  std::lock_guard one_start_at_a_time(context.state->starting);
  if (!source_exists(args.source_path)) return missing_source_text(args.source_path);
  if (auto valid = validate_stem_ids(args.stem_paths); !valid.ok()) return valid.error();
  auto tools = ffmpeg_tools(*context.ffmpeg);
  if (!tools.ok()) return tools.error();
  const auto stems = present_stems(args.stem_paths);
  auto key = share_media_key(args.source_path, stems);
  if (!key.ok()) return key.error();
  const ShareJob job{"share-" + key.value(), context.root / ("share-" + key.value()), key.value(),
                     args.project_id};
  const auto master_text = path_text(job.folder / "master.m3u8");
  // Must come before the completeness check: a running job's folder is still incomplete and would
  // be removed below while FFmpeg writes to it.
  if (share_job_running(*context.state->share_jobs, job.job_id)) {
    return ShareProxyResult{key.value(), master_text, false};
  }
  if (share_proxy_complete(job.folder)) return ShareProxyResult{key.value(), master_text, true};

  // Clears what an earlier unfinished attempt left, so that its segments and playlists do not mix
  // with the new ones.
  remove_folder(job.folder);
  std::error_code error;
  fs::create_directories(job.folder, error);
  if (error) return "create share proxy dir: " + error.message();
  auto probe = probe_video(args.source_path, tools.value().ffprobe);
  if (!probe.ok()) return probe.error();
  auto started =
      spawn_share_job(context, job, args.source_path, stems, probe.value(), tools.value().ffmpeg);
  if (!started.ok()) return started.error();
  // Copied out before the record moves into the table, since the waiter needs its own share of the
  // child.
  const auto child = started.value().child;
  // Inserted before the waiter starts, because the waiter looks the job up by id and FFmpeg may
  // end very quickly.
  insert_job(*context.state->share_jobs, job.job_id, std::move(started.value()));
  context.state->threads.start(
      [context, job, child](std::stop_token stop) { share_job_waiter(context, job, child, stop); });
  return ShareProxyResult{key.value(), master_text, false};
}

}  // namespace velmiran
