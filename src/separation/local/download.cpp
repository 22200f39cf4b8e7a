/*
 * Fetches a URL into a partial file and renames it over the destination once the transfer is
 * whole. The public functions lead to download_attempt, which sets up a curl handle and a
 * Transfer; run_transfer then drives the network while the header callback opens the file and the
 * body callback fills it. A callback can tell libcurl no more than "abort", so the real reason
 * waits in the Transfer's stop and failure, and these are read before libcurl's code. No download
 * function takes a DestinationLock itself, so callers that may share a destination must hold one.
 */
#include "separation/local/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <thread>

#include "platform/http_request.hpp"
#include "platform/system_error_text.hpp"
#include "platform/unique_fd.hpp"
#include "platform/write_all.hpp"

namespace velmiran::local_sep {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Multi = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;

constexpr auto flag_poll = std::chrono::milliseconds(100);
constexpr auto pause_poll = std::chrono::milliseconds(150);
constexpr auto event_interval = std::chrono::milliseconds(100);
constexpr long receive_buffer = 512 * 1024;

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// libcurl leaves the buffer empty when it has no detail for an error; the general text for the
// code then stands in.
std::string curl_error(const char* buffer, CURLcode code) {
  return buffer[0] ? std::string(buffer) : std::string(curl_easy_strerror(code));
}

// True at the blank line that ends the head of the final answer (not an interim or a followed
// redirect).
bool final_head_ends(CURL* easy, std::string_view line) {
  // libcurl hands over one header line per call, and the blank line that closes a head comes as a
  // line too.
  if (line != "\r\n" && line != "\n") return false;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // An interim 1xx answer has a blank line of its own, but the real head is still to come.
  if (status < 200) return false;
  char* location = nullptr;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
  return !(status >= 300 && status < 400 && location);
}

enum class Stop { none, canceled, paused, restart };

// One attempt of a download. Its callbacks run on the thread of the transfer loop.
struct Transfer {
  // The references point at the arguments of the running attempt, and the curl handle is borrowed
  // from it, so a Transfer must not outlive that call.
  const std::string& url;
  fs::path partial;
  std::uint64_t offset;
  const DownloadProgress& progress;
  const std::atomic<bool>& cancel;
  const std::atomic<bool>& pause;
  CURL* easy;
  platform::UniqueFd out;
  bool started = false;
  // It starts at construction, so silence while connecting or waiting for the head counts towards
  // the stall limit too.
  Clock::time_point last_bytes = Clock::now();  // of the answer's head or body
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  // Set for an intended end, whereas failure holds an error text; download_attempt looks at stop
  // first.
  Stop stop = Stop::none;
  std::optional<std::string> failure;

  bool flags_stop() {
    // Cancel is tested first, so it wins when both flags are set.
    if (cancel.load()) {
      stop = Stop::canceled;
    } else if (pause.load()) {
      stop = Stop::paused;
    }
    return stop != Stop::none;
  }

  // At the end of the final head: accept the answer and open the partial file.
  bool start() {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // The host has nothing from this offset on, for example when the partial file is already as
    // long as the whole. Without an offset a 416 is an ordinary error status.
    if (status == 416 && offset > 0) {
      stop = Stop::restart;
      return false;
    }
    if (status < 200 || status > 299) {
      failure = "status " + platform::status_with_reason(status) + " for " + url;
      return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // An unknown length arrives as -1 and becomes 0, which the progress callback reads as "total
    // unknown".
    const std::uint64_t declared = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    // A 206 declares the length of the remainder. With 700 of 1000 bytes held, the request asks
    // for "700-", the answer declares 300, and the total is 700 + 300 = 1000.
    if (status == 206) {
      out.reset(::open(partial.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
      if (!out) {
        failure = "open .part (append): " + platform::system_error_text(errno);
        return false;
      }
      done = offset;
      total = offset + declared;
    } else {
      // Another 2xx carries the file from its first byte, so held bytes must be truncated away;
      // appending would duplicate them. done stays 0 for the same reason.
      out.reset(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      if (!out) {
        failure = "create .part: " + platform::system_error_text(errno);
        return false;
      }
      total = declared;
    }
    started = true;
    last_bytes = Clock::now();
    progress(done, total);
    return true;
  }

  bool write_chunk(const char* data, std::size_t size) {
    // Stopping between chunks keeps the partial file in step with what was written, so its size is
    // the right offset for the next attempt.
    if (flags_stop()) return false;  // the chunk in hand is not written
    if (!platform::write_all(out.get(), data, size)) {
      failure = "write: " + platform::system_error_text(errno);
      return false;
    }
    done += size;
    last_bytes = Clock::now();
    progress(done, total);
    return true;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  // Returning a count other than the one given makes libcurl abort the transfer; 0 does that here,
  // after start() has recorded why.
  auto& transfer = *static_cast<Transfer*>(user);
  if (!final_head_ends(transfer.easy, {data, size * count})) return size * count;
  return transfer.start() ? size * count : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  // Without an accepted head there is no open file to take the body, so the transfer is aborted.
  if (!transfer.started) return 0;
  return transfer.write_chunk(data, size * count) ? size * count : 0;
}

// Runs the transfer, looking at the flags and the stall limit between the network's turns; the
// code libcurl ended it with (OK when the flags or the limit stopped it).
CURLcode run_transfer(CURL* easy, Transfer& transfer, std::chrono::seconds stall) {
  // The multi interface returns control between network turns. A blocking transfer would call back
  // just when data arrives, and a silent host would leave cancel, pause and the stall limit
  // unseen.
  Multi multi(curl_multi_init(), &curl_multi_cleanup);
  if (!multi) return CURLE_OUT_OF_MEMORY;
  curl_multi_add_handle(multi.get(), easy);
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      break;
    }
    if (running == 0) {
      int left = 0;
      // With no transfer left running, the outcome has to be fetched from the message queue;
      // curl_multi_perform does not return it.
      while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      break;
    }
    if (transfer.stop != Stop::none || transfer.flags_stop()) break;
    // The result stays CURLE_OK on this path, so the caller has to check failure before it trusts
    // the code.
    if (Clock::now() - transfer.last_bytes >= stall) {
      const auto text = "no data received for " + std::to_string(stall.count()) + " s";
      transfer.failure = transfer.started ? "chunk: " + text : "GET " + transfer.url + ": " + text;
      break;
    }
    // Wakes early on socket activity; the 100 ms bound is what keeps the flags and the stall limit
    // checked on a quiet connection.
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(flag_poll.count()), nullptr);
  }
  // The handle must leave the multi handle before that is cleaned up; the caller still queries it
  // afterwards.
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

Result<Nothing> download_attempt(const std::string& url, const fs::path& destination,
                                 const DownloadProgress& progress, const std::atomic<bool>& cancel,
                                 const std::atomic<bool>& pause, const DownloadLimits& limits,
                                 bool restarted) {
  const auto partial = partial_path(destination);
  std::error_code size_error;
  const auto size = fs::file_size(partial, size_error);
  // A missing or unreadable partial file counts as 0 bytes, which leaves out the range and asks
  // for the whole file.
  const std::uint64_t offset = size_error ? 0 : size;

  platform::init_curl_once();
  const Easy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return "GET " + url + ": curl_easy_init failed";
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer{url, partial, offset, progress, cancel, pause, easy.get()};
  platform::aim_curl(easy.get(), url, error_buffer);
  curl_easy_setopt(easy.get(), CURLOPT_BUFFERSIZE, receive_buffer);
  curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  const auto range = std::to_string(offset) + "-";
  if (offset > 0) curl_easy_setopt(easy.get(), CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &transfer);

  const CURLcode result = run_transfer(easy.get(), transfer, limits.stall);
  // A connection that breaks while a pause or a cancel is pending ends as they would.
  if (transfer.stop == Stop::none && result != CURLE_OK && !transfer.failure) {
    transfer.flags_stop();
  }
  // An abort from a callback also shows up as a libcurl error, so the stop reason has to be judged
  // before failure and result.
  switch (transfer.stop) {
    case Stop::canceled:
      transfer.out.reset();
      remove_quietly(partial);
      return "canceled";
    case Stop::paused:
      transfer.out.reset();
      return "paused";
    case Stop::restart:
      remove_quietly(partial);
      // Once the partial file is gone the new attempt has offset 0 and cannot ask for another
      // restart. If the quiet removal failed, the 416 would come back, and restarted ends the
      // recursion there.
      if (!restarted) {
        return download_attempt(url, destination, progress, cancel, pause, limits, true);
      }
      break;
    case Stop::none:
      break;
  }
  if (transfer.failure) return *transfer.failure;
  // The prefix tells where it broke: "chunk" after the head was accepted, "GET" before.
  if (result != CURLE_OK) {
    const auto cause = curl_error(error_buffer, result);
    return transfer.started ? "chunk: " + cause : "GET " + url + ": " + cause;
  }
  if (!transfer.started) {
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    return "status " + platform::status_with_reason(status) + " for " + url;
  }
  // Some write errors surface only at close, so it is checked before the rename makes the file
  // count as complete.
  if (transfer.out.close() != 0) return "write: " + platform::system_error_text(errno);
  std::error_code error;
  // Both names lie in the same folder, so the rename replaces an older destination in one step.
  fs::rename(partial, destination, error);
  if (error) {
    remove_quietly(partial);
    return "rename .part: " + error.message();
  }
  return Nothing{};
}

// The match is on the text, so it must stay equal to what download_attempt returns for a pause.
bool is_paused(const Result<Nothing>& result) {
  return !result.ok() && result.error().value == "paused";
}

}  // namespace

DownloadLimits download_limits() {
  DownloadLimits limits;
  if (const char* stall = std::getenv("VELMIRAN_DOWNLOAD_STALL_SECONDS")) {
    // Text that is not a number gives 0, and zero or a negative value keeps the default.
    const long seconds = std::strtol(stall, nullptr, 10);
    if (seconds > 0) limits.stall = std::chrono::seconds(seconds);
  }
  return limits;
}

// Names that differ only in the last extension share a partial file: "a.yaml" and "a.ckpt" both
// give "a.part". Callers need distinct stems, such as "a.ckpt.download.tmp", which gives
// "a.ckpt.download.part".
fs::path partial_path(const fs::path& destination) {
  const auto name = destination.filename().string();
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0 && name != "..";
  return destination.parent_path() / ((has_extension ? name.substr(0, dot) : name) + ".part");
}

Result<Nothing> download(const std::string& url, const fs::path& destination,
                         const DownloadProgress& progress, const std::atomic<bool>& cancel,
                         const std::atomic<bool>& pause, const DownloadLimits& limits) {
  return download_attempt(url, destination, progress, cancel, pause, limits, false);
}

Result<Nothing> download_pausable(const std::string& url, const fs::path& destination,
                                  const DownloadProgress& progress, const std::atomic<bool>& cancel,
                                  const std::atomic<bool>& pause, const DownloadLimits& limits) {
  for (;;) {
    while (pause.load()) {
      if (cancel.load()) return "canceled";
      std::this_thread::sleep_for(pause_poll);
    }
    if (cancel.load()) return "canceled";
    // Each round measures the partial file anew, so it goes on from the bytes that the paused
    // round left.
    auto result = download(url, destination, progress, cancel, pause, limits);
    if (!is_paused(result)) return result;
  }
}

Result<Nothing> download_with_events(const EventSink& emit, const std::string& url,
                                     const fs::path& destination, std::string_view label,
                                     std::string_view event, const DownloadLimits& limits) {
  // Counting from now drops the reports of the first 100 ms, including the one made when the
  // answer is accepted.
  auto last = Clock::now();
  const auto report = [&](std::uint64_t done, std::uint64_t total) {
    if (Clock::now() - last < event_interval) return;
    emit(
        event,
        {{"file", label}, {"bytes", done}, {"total", total}, {"percent", percent_of(done, total)}});
    last = Clock::now();
  };
  const std::atomic<bool> never(false);
  auto result = download(url, destination, report, never, never, limits);
  if (result.ok()) {
    // The throttle may have swallowed the last report, so completion is sent separately.
    emit(event, {{"file", label}, {"bytes", 0}, {"total", 0}, {"percent", 100}});
  }
  return result;
}

FileProgressReporter::FileProgressReporter(EventSink emit, std::string event, std::string label)
    : emit_(std::move(emit)),
      event_(std::move(event)),
      label_(std::move(label)),
      last_(Clock::now()) {}

void FileProgressReporter::operator()(std::uint64_t done, std::uint64_t total) {
  // The final report passes whatever the interval, so the page is not left short of 100 percent.
  if (done != total && Clock::now() - last_ < event_interval) return;
  emit_(
      event_,
      {{"file", label_}, {"bytes", done}, {"total", total}, {"percent", percent_of(done, total)}});
  last_ = Clock::now();
}

std::uint32_t percent_of(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  // 2 of 3 gives 200 / 3 = 66, and 1200 of 1000 gives 120, which is capped at 100.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(done * 100 / total, 100));
}

// Waits without a time limit and works within this process only. A thread that already holds the
// lock must not ask for the same destination again.
DestinationLock::DestinationLock(const fs::path& destination) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> registry;
  {
    std::lock_guard guard(registry_mutex);
    // The registry holds weak pointers, so a mutex lives as long as its users; dropping expired
    // entries here keeps the map from growing.
    std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
    // "x/../m" and "m" reach the same entry, but symbolic links are not resolved.
    auto& slot = registry[fs::absolute(destination).lexically_normal().string()];
    mutex_ = slot.lock();
    if (!mutex_) {
      mutex_ = std::make_shared<std::mutex>();
      slot = mutex_;
    }
  }
  // Taken after the registry mutex is released; otherwise waiting for one destination would block
  // the locks of all the others.
  lock_ = std::unique_lock(*mutex_);
}

}  // namespace velmiran::local_sep
