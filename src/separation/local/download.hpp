#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/event_sink.hpp"
#include "commands/result.hpp"

// The resumable download of the local separation assets: a file grows in a partial file beside
// its destination (the destination's last extension replaced by "part") and is continued with a
// range request after a pause, a broken transfer or a stall.
namespace velmiran::local_sep {

struct DownloadLimits {
  std::chrono::seconds connect{30};
  // A transfer that receives nothing for this long fails ("chunk: no data received for N s"), so
  // a stalled host never holds a download forever.
  std::chrono::seconds stall{60};
};

// The program's limits; VELMIRAN_DOWNLOAD_STALL_SECONDS in the environment shortens the stall
// limit (tests).
DownloadLimits download_limits();

// (bytes done, total or 0): once when the response is accepted, then after every chunk.
using DownloadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// "a/runtime.dl.tmp.zip" gives "a/runtime.dl.tmp.part"; a name without an extension (or whose
// only dot leads it, or "..") gets ".part" appended.
std::filesystem::path partial_path(const std::filesystem::path& destination);

// One attempt: GET `url` (with "Range: bytes=N-" when the partial file holds N > 0 bytes); 206
// appends, another 2xx starts the file again, 416 with a partial file deletes it and starts once
// more. The flags are read at every chunk and every 100 ms while nothing arrives: cancel deletes
// the partial file ("canceled"), pause keeps it ("paused"). At the end the partial file is renamed
// over `destination`. Errors: "GET {url}: {}", "status {code reason} for {url}",
// "open .part (append): {}", "create .part: {}", "chunk: {}", "write: {}", "rename .part: {}".
Result<Nothing> download(const std::string& url, const std::filesystem::path& destination,
                         const DownloadProgress& progress, const std::atomic<bool>& cancel,
                         const std::atomic<bool>& pause, const DownloadLimits& limits);

// The acquisition's download: waits while paused (looking at the flags every 150 ms; cancel then
// answers "canceled" and keeps the partial file) and resumes after "paused".
Result<Nothing> download_pausable(const std::string& url, const std::filesystem::path& destination,
                                  const DownloadProgress& progress, const std::atomic<bool>& cancel,
                                  const std::atomic<bool>& pause, const DownloadLimits& limits);

// The installers' download: flags of its own that nothing sets, `FileProgress` {file, bytes,
// total, percent} on `event` at most every 100 ms, then {label, 0, 0, 100} on success.
Result<Nothing> download_with_events(const EventSink& emit, const std::string& url,
                                     const std::filesystem::path& destination,
                                     std::string_view label, std::string_view event,
                                     const DownloadLimits& limits);

// `FileProgress` on `event` when done reaches total or 100 ms have passed since the last one
// (the check and the unpacking of the installers).
class FileProgressReporter {
 public:
  FileProgressReporter(EventSink emit, std::string event, std::string label);
  void operator()(std::uint64_t done, std::uint64_t total);

 private:
  EventSink emit_;
  std::string event_;
  std::string label_;
  std::chrono::steady_clock::time_point last_;
};

// done × 100 ÷ total, rounded down and at most 100; 0 when total is 0.
std::uint32_t percent_of(std::uint64_t done, std::uint64_t total);

// Serialises the work on one destination (an install folder, a model folder): two calls that
// would share temporary files take turns. The lock is held while the value lives.
class DestinationLock {
 public:
  explicit DestinationLock(const std::filesystem::path& destination);

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace velmiran::local_sep
