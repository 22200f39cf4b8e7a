#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/child_process.hpp"
#include "platform/shared_flag.hpp"
#include "proxy/job_threads.hpp"
#include "proxy/records.hpp"

namespace velmiran {

// The hardware H.264 encoder family of this machine.
enum class HwAccel { videotoolbox, nvenc, qsv, amf, cpu };

// Managed state: the encoder family found by the start-up detection, written once by it. Read
// as `HwAccel::cpu` while nothing is detected.
struct HwAccelState {
  std::mutex lock;
  std::optional<HwAccel> detected;  // guarded by `lock`
};

// The last lines (at most 200) that a job's FFmpeg wrote to standard error, shared with the
// thread that reads them.
struct StderrTail {
  std::mutex lock;
  std::deque<std::string> lines;  // oldest first
};

// One running proxy, remux or share job. Destroying the record stops its FFmpeg
// (`cancel_ffmpeg_child`): whoever takes a record out of its table and drops it ends the job.
// Move-only; a moved-from record owns nothing.
struct ProxyJob {
  ProxyJob(std::shared_ptr<platform::ChildProcess> child, std::filesystem::path playlist,
           SharedFlag cancel, std::shared_ptr<StderrTail> stderr_tail);
  ProxyJob(ProxyJob&&) noexcept = default;
  ProxyJob& operator=(ProxyJob&&) = delete;
  ~ProxyJob();

  std::shared_ptr<platform::ChildProcess> child;  // shared with the job's waiter
  std::filesystem::path playlist;  // the job's "master.m3u8"; its folder is the job folder
  SharedFlag cancel;
  std::shared_ptr<StderrTail> stderr_tail;
};

// A transcode waiting for the running one; its job id was already given to the page.
struct QueuedTranscode {
  std::string job_id;
  StartProxyArgs args;
};

// Jobs by job id, shared with the threads that finish them. No record is dropped (which kills
// and waits) while `lock` is held.
struct ProxyJobTable {
  std::mutex lock;
  std::map<std::string, ProxyJob> jobs;  // guarded by `lock`
};

struct TranscodeQueue {
  std::mutex lock;
  std::deque<QueuedTranscode> waiting;  // oldest first; guarded by `lock`
};

// Managed state: the running transcode and remux jobs, the waiting transcodes and the running
// share jobs. Each table has its own lock; none is held while another is taken. Owns the
// watcher and waiter threads of its jobs: its destruction stops them, kills every FFmpeg and
// joins them.
struct ProxyState {
  ProxyState() = default;
  ProxyState(const ProxyState&) = delete;
  ProxyState& operator=(const ProxyState&) = delete;
  ~ProxyState();

  std::shared_ptr<ProxyJobTable> jobs = std::make_shared<ProxyJobTable>();
  std::shared_ptr<TranscodeQueue> queue = std::make_shared<TranscodeQueue>();
  std::shared_ptr<ProxyJobTable> share_jobs = std::make_shared<ProxyJobTable>();
  // Held for the whole of a job-starting command: they run off the main thread, and each
  // must see the jobs the previous one started (the queue decision, a running share job).
  std::mutex starting;
  JobThreads threads;
};

// One running waveform extraction. Dropping it sets the cancel flag, kills its FFmpeg and
// waits for it (`kill_and_wait`); never drop one while holding the table's lock.
struct WaveformJob {
  WaveformJob(std::shared_ptr<platform::ChildProcess> child, SharedFlag cancel);
  WaveformJob(WaveformJob&&) = default;
  WaveformJob& operator=(WaveformJob&&) = default;
  ~WaveformJob();

  std::shared_ptr<platform::ChildProcess> child;  // shared with the job's finishing thread
  SharedFlag cancel;                              // shared with the job's tile cutter
};

struct WaveformJobTable {
  std::mutex lock;
  std::map<std::string, WaveformJob> jobs;  // by job id ("wf-<number>-<seconds>")
  bool closed = false;  // guarded by `lock`: the state is ending; jobs send no more events
};

// Managed state: the running waveform extractions, shared with their error and end handlers,
// and the thread that finishes each job. Ending the state ends every job and joins the threads.
struct WaveformState {
  WaveformState();
  WaveformState(const WaveformState&) = delete;
  WaveformState& operator=(const WaveformState&) = delete;
  ~WaveformState();

  std::shared_ptr<WaveformJobTable> jobs = std::make_shared<WaveformJobTable>();
  std::unique_ptr<JobThreads> threads;
};

// Managed state, registered by the setup hook: the proxy cache folder and its index. The index
// is guarded by `lock`; the folder never changes.
struct ProxyCache {
  explicit ProxyCache(std::filesystem::path root) : root(std::move(root)) {}

  const std::filesystem::path root;  // "proxy" in the app cache folder
  std::mutex lock;
  CacheIndex index;  // guarded by `lock`
};

}  // namespace velmiran
