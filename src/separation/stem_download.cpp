/*
 * Downloads one stem with libcurl into a partial file and renames it once the whole body has
 * arrived, so a failed download does not replace an existing stem. download_separation_stem checks
 * ids and paths, then hands a StemTransfer to fetch, which blocks in curl_easy_perform. Meanwhile
 * libcurl calls on_header, on_body and on_tick, which forward to the transfer. The response head
 * decides whether body bytes go to the file or into the error text. A callback that stops the
 * transfer leaves its reason in `failure`, which fetch reads before libcurl's own code.
 */
#include "separation/stem_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/app_paths.hpp"
#include "platform/http_request.hpp"
#include "platform/system_error_text.hpp"
#include "platform/unique_fd.hpp"
#include "platform/write_all.hpp"
#include "separation/curl_handles.hpp"
#include "separation/diagnostics.hpp"
#include "separation/stem_files.hpp"
#include "separation/stem_id.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto progress_interval = std::chrono::milliseconds(120);
// Typed long, like the buffer size below, because curl_easy_setopt is variadic and reads a long
// for these options.
constexpr long connect_limit_s = 30;
constexpr long receive_buffer_bytes = 512 * 1024;

// One GET in progress; its callbacks run on the thread of `curl_easy_perform`.
struct StemTransfer {
  // Borrowed, like the four references below, so the caller's objects must outlive the transfer.
  // The caller fills these five members by position.
  CURL* easy;
  const EventSink& events;
  const std::string& stem_kind;
  const fs::path& partial;
  const StemDownloadLimits& limits;
  Clock::time_point sent_at = Clock::now();
  Clock::time_point last_data = sent_at;
  Clock::time_point last_event{};
  bool head_done = false;  // a final (non-redirect) response head arrived
  bool accepted = false;   // its status is 2xx
  long status = 0;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  std::string refusal_body;  // the body of a non-2xx answer
  platform::UniqueFd out;
  std::optional<std::string> failure;  // ours; libcurl's own error otherwise

  // The end of a response head: a redirect is followed, the final one decides.
  bool on_head_end() {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
      char* location = nullptr;
      curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
      if (location) return true;
    }
    if (status < 200) return true;  // an interim answer
    head_done = true;
    separation_warning("download response | status=" + platform::status_with_reason(status));
    accepted = status >= 200 && status <= 299;
    if (!accepted) return true;
    // Stays negative when the server gives no length. total then becomes 0, and the progress
    // events report 0 percent.
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    separation_warning("download | streaming " + std::to_string(total) + " bytes to " +
                       partial.string());
    // Opened once the status is known to be 2xx, so a refused download creates no file.
    out.reset(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) {
      failure = "create file: " + platform::system_error_text(errno);
      return false;
    }
    // Starts the event interval at the head: a body that arrives completely within 120 ms emits no
    // progress event.
    last_event = Clock::now();
    return true;
  }

  // Sends a chunk to the file, or to refusal_body when the status was not 2xx. A false result
  // makes on_body stop the transfer.
  bool on_chunk(const char* data, std::size_t size) {
    last_data = Clock::now();
    if (!accepted) {
      refusal_body.append(data, size);
      return true;
    }
    if (!platform::write_all(out.get(), data, size)) {
      failure = "write: " + platform::system_error_text(errno);
      return false;
    }
    received += size;
    const auto now = Clock::now();
    if (now - last_event >= progress_interval) {
      // Integer division rounds down: 999 of 1000 bytes gives 99900 / 1000 = 99. The test for 0
      // avoids a division by zero when the length is unknown.
      const auto percent = total == 0 ? 0 : received * 100 / total;
      events("separation://download-progress",
             shell::Json{{"stemKind", stem_kind},
                         {"bytesReceived", received},
                         {"totalBytes", total},
                         {"percent", static_cast<std::uint32_t>(percent)}});
      last_event = now;
    }
    return true;
  }

  // Called by libcurl at least once a second: ends a transfer that waits past its limits.
  bool overdue() {
    // The two limits take turns: before the final head the wait counts from sent_at, afterwards
    // from the last chunk. A slow but steady body therefore meets no overall time limit here.
    const auto now = Clock::now();
    if (!head_done && now - sent_at > limits.response_head) {
      failure = "download request: timed out";
      separation_warning("download request TIMED OUT");
      return true;
    }
    if (head_done && now - last_data > limits.idle_body) {
      failure = "chunk: no data received for " + idle_text();
      return true;
    }
    return false;
  }

  // Words the idle limit for the error text: 120 s becomes "2 minutes", 1500 ms stays "1500 ms".
  // The test for more than 0 seconds keeps 500 ms, which truncates to 0 s, from reading "0
  // minutes".
  std::string idle_text() const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.idle_body);
    if (seconds.count() % 60 == 0 && seconds.count() > 0) {
      return std::to_string(seconds.count() / 60) + " minutes";
    }
    return std::to_string(limits.idle_body.count()) + " ms";
  }
};

// libcurl passes one header line per call, without a terminating null, so the length must come
// from size * count. The blank line marks the end of a head.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<StemTransfer*>(user);
  const std::string_view line(data, size * count);
  if (line != "\r\n" && line != "\n") return size * count;
  // A count other than the one received tells libcurl to abort.
  return transfer.on_head_end() ? size * count : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  return static_cast<StemTransfer*>(user)->on_chunk(data, size * count) ? size * count : 0;
}

// A non-zero answer makes libcurl abort the transfer.
int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<StemTransfer*>(user)->overdue() ? 1 : 0;
}

void remove_quietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

// Streams the answer into `partial`; the error text of the first failure otherwise.
Result<Nothing> fetch(StemTransfer& transfer, const std::string& url,
                      const std::string& bearer_token) {
  CURL* easy = transfer.easy;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // libcurl keeps the pointer to this list, not a copy, so the list must live until
  // curl_easy_perform returns.
  auto headers = curl_headers({});
  if (!bearer_token.empty()) {
    headers = curl_headers({"Authorization: Bearer " + bearer_token});
  }
  platform::aim_curl(easy, url, error_buffer);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  // A header of our own is sent to the first host only: libcurl leaves it out of a redirect
  // to another host unless this is set.
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, connect_limit_s);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  // libcurl calls the progress function only with this option at 0; without it overdue would not
  // run and neither waiting limit would apply.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_tick);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  const auto code = curl_easy_perform(easy);
  // Must come before the test of `code`: a stop by our callbacks also returns a libcurl error, but
  // a general one that hides the cause.
  if (transfer.failure) return CommandError(*transfer.failure);
  if (code != CURLE_OK) {
    const std::string cause = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    if (!transfer.head_done) {
      separation_warning("download request FAILED | " + cause);
      return CommandError("download request: " + cause);
    }
    return CommandError("chunk: " + cause);
  }
  // An HTTP refusal such as 404 can still end in CURLE_OK, so the status seen at the head decides.
  if (!transfer.accepted) {
    const auto status = platform::status_with_reason(transfer.status);
    separation_warning("download status FAILED | status=" + status +
                       " body=" + transfer.refusal_body);
    return CommandError("download status " + status + ": " + transfer.refusal_body);
  }
  if (!transfer.out) {  // an empty body: no chunk opened the file
    transfer.out.reset(
        ::open(transfer.partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!transfer.out) return CommandError("create file: " + platform::system_error_text(errno));
  }
  transfer.out.reset();
  return Nothing{};
}

}  // namespace

Result<std::string> download_separation_stem(
    const shell::App& app, const EventSink& events, const std::string& project_id,
    const std::string& stem_id, const std::string& stem_kind, const std::string& download_url,
    const std::string& bearer_token, const StemDownloadLimits& limits) {
  separation_warning("download_separation_stem | kind=" + stem_kind + " project_id=" + project_id +
                     " stem_id=" + stem_id);
  separation_warning("download | url=" + download_url);
  auto folder = project_stems_dir(app, project_id);
  if (!folder.ok()) return folder.error();
  auto valid = validate_stem_id(stem_id);
  if (!valid.ok()) return valid.error();
  std::error_code error;
  const auto canonical_folder = fs::canonical(folder.value(), error);
  if (error) return CommandError("canonicalize stems dir: " + error.message());
  const auto final_path = canonical_folder / (stem_id + ".wav");
  const auto partial = canonical_folder / (stem_id + ".wav.part");
  // Checks the joined path itself: a stem id that added a folder level would give another parent.
  if (final_path.parent_path() != canonical_folder) {
    return CommandError("refused to write outside stems dir");
  }
  // Clears what an interrupted download left. If the name is a link, the link itself goes, so the
  // open in on_head_end does not write through it.
  remove_quietly(partial);
  auto easy = new_curl_easy();
  if (!easy) return CommandError("client build: curl_easy_init failed");
  StemTransfer transfer{easy.get(), events, stem_kind, partial, limits};
  auto fetched = fetch(transfer, download_url, bearer_token);
  // fetch closes the file when it succeeds; this covers its error returns, before the partial file
  // is removed.
  transfer.out.reset();
  if (!fetched.ok()) {
    remove_quietly(partial);
    return fetched.error();
  }
  // Both names are in one folder, so the rename replaces an older stem in a single step and
  // readers do not meet a half-written file.
  fs::rename(partial, final_path, error);
  if (error) {
    remove_quietly(partial);
    return CommandError("rename .part to final: " + error.message());
  }
  separation_warning("download OK | kind=" + stem_kind + " path=" + final_path.string());
  return std::string(final_path.string());
}

}  // namespace velmiran
