#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commands/event_sink.hpp"
#include "commands/result.hpp"
#include "ffmpeg/setup.hpp"
#include "platform/child_process.hpp"
#include "proxy/job_output.hpp"
#include "proxy/states.hpp"
#include "shell/app.hpp"
#include "shell/json.hpp"

// What every FFmpeg job of the proxy folders shares: the context captured from the application,
// starting FFmpeg with its output readers, the job tables, waiting for a job's end and the
// watcher that announces the first playable moment.
namespace velmiran {

// What jobs need of the application, captured by the command that starts them and handed to
// their threads. The states are the app's managed states: they live as long as the app, and
// `state` joins the job threads before it goes.
struct ProxyContext {
  EventSink emit;
  std::filesystem::path root;  // the proxy cache root
  ProxyState* state;
  ProxyCache* cache;  // null when no cache is registered
  HwAccelState* hwaccel;
  FfmpegState* ffmpeg;
};

// The context of `app`: its events, "proxy" in its cache folder and its managed states.
ProxyContext proxy_context(shell::App& app);

// The resolved ffmpeg and ffprobe, asked in that order; their errors unchanged.
struct FfmpegTools {
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
};
Result<FfmpegTools> ffmpeg_tools(FfmpegState& state);

// Sets `cancel`, kills FFmpeg's process group and waits for it to end. Harmless when repeated
// or when FFmpeg has already ended.
void cancel_ffmpeg_child(ProxyJob& job);

// Starts FFmpeg with `arguments` (after the program) in the playlist's folder, its standard
// error kept in the job's ring and its progress blocks handed to `report` until the job is
// cancelled. Error: "ffmpeg spawn: <cause>".
Result<ProxyJob> spawn_hls_job(const std::filesystem::path& ffmpeg,
                               std::vector<std::string> arguments,
                               const std::filesystem::path& playlist, double duration_sec,
                               ProgressReader::Report report);

// The "proxy:progress" reporter of a job; the page tells by its source which video it is for.
ProgressReader::Report proxy_progress(const EventSink& emit, std::string job_id,
                                      std::string source_path);

// Inserts `job` under `job_id`. A record it replaces is stopped after the lock is released.
void insert_job(ProxyJobTable& table, const std::string& job_id, ProxyJob job);

// Takes the record of `job_id` out; the caller drops it (stopping its FFmpeg) lock-free.
std::optional<ProxyJob> take_job(ProxyJobTable& table, const std::string& job_id);

// Stops every job writing into `folder` (whatever its id) and sends each one other than
// `claimant` its end ("proxy:error", kind "cancelled"), then empties the folder and creates it
// again. Error: the system's text of the creation.
Result<Nothing> claim_job_folder(const ProxyContext& context, const std::filesystem::path& folder,
                                 const std::string& claimant);

// How a job's FFmpeg ended, as its waiter found it.
struct FinishedJob {
  platform::ChildExit exit;
  bool cancelled;  // the record's cancel flag when it was taken out
  std::shared_ptr<StderrTail> stderr_tail;
};

// Waits for the job stored under `job_id` to end and takes its record out. A record replaced
// meanwhile is followed to its successor. Nothing when the record was taken out by someone
// else, the table's lock is broken or the threads are stopping.
std::optional<FinishedJob> await_job(ProxyJobTable& table, const std::string& job_id,
                                     std::shared_ptr<platform::ChildProcess> child,
                                     const std::stop_token& stop);

// The last lines of FFmpeg's standard error, joined, for failure messages.
std::string stderr_tail_text(const FinishedJob& finished);

// What the live-playable watcher checks.
struct LiveWatch {
  std::string job_id;
  std::filesystem::path folder;
  std::string key;
  SharedFlag cancel;
  bool expect_audio;  // also wait for "segment_emb_0_000.ts"
  std::chrono::milliseconds interval;
  SharedFlag announced = lowered_flag();  // set once "proxy:livePlayable" is sent
};

// Emits "proxy:livePlayable" once the job's master playlist names a variant and its first
// segments exist; gives up after 120 s or when the job is cancelled.
void live_playable_watcher(const ProxyContext& context, const LiveWatch& watch,
                           const std::stop_token& stop);

// Sends "proxy:livePlayable" unless it was sent already: the finisher calls it before
// "proxy:complete" so a job that ends between two looks of the watcher is still announced.
void announce_live_playable(const ProxyContext& context, const LiveWatch& watch);

// {"jobId", "proxyPath", "sourceKey"}: the payload of "proxy:livePlayable" and "proxy:complete".
shell::Json proxy_path_payload(const std::string& job_id, const std::filesystem::path& master,
                               const std::string& key);
// {"jobId", "kind", "message"}.
shell::Json proxy_error_payload(const std::string& job_id, std::string_view kind,
                                const std::string& message);

// Removes a folder with its content, ignoring failures.
void remove_folder(const std::filesystem::path& folder);

// The cache entry of a finished job folder `<root>/<key>`, or nothing when the source cannot be
// read. `size_bytes` is measured now.
std::optional<CacheEntry> finished_entry(const std::string& key, const std::string& source_path,
                                         const std::filesystem::path& folder,
                                         std::vector<std::string> project_ids, double duration_sec,
                                         std::optional<std::string> mp4);

// Records the entry (when the cache is registered) and enforces the limit protecting `key`;
// failures ignored.
void record_and_enforce(const ProxyContext& context, const std::string& key,
                        std::optional<CacheEntry> entry);

}  // namespace velmiran
