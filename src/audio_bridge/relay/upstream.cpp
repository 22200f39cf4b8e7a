/*
 * Runs one HTTP GET on libcurl's multi interface and hands the response to the caller piece by
 * piece. The constructor only sets up the request; the transfer is driven inside pump, which
 * wait_head and next_chunk call until their condition holds or the deadline passes. Meanwhile
 * libcurl calls on_header and on_body, which fill the status, the headers and the pending_ buffer
 * those methods read. A full buffer pauses the transfer, and next_chunk resumes it once it has
 * taken the bytes.
 */
#include "audio_bridge/relay/upstream.hpp"

#include <curl/curl.h>

#include <algorithm>

#include "platform/join_text.hpp"

namespace velmiran {
namespace {

// Bytes held before the transfer is paused until the reader takes them.
constexpr std::size_t max_pending_bytes = 1 << 20;
// Segments arrive in large pieces, so the relay's loop turns fewer times per megabyte.
constexpr std::size_t receive_buffer_bytes = 256 * 1024;

struct EasyDelete {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDelete {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDelete {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Names of different lengths never match, since this form of std::equal checks both ends.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// For " a b\r\n" the first kept position is 1 and the last 3, so 3 characters remain. The result
// is a view into the caller's text.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string_view failure_kind(int code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_OPERATION_TIMEDOUT:
      return "délai dépassé";
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "connexion impossible";
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_GOT_NOTHING:
      return "réception interrompue";
    default:
      return "échec réseau";
  }
}

}  // namespace

// Members are destroyed in reverse order: the header list, the easy handle, then the multi handle.
struct UpstreamTransfer::Handles {
  std::unique_ptr<CURLM, MultiDelete> multi{curl_multi_init()};
  std::unique_ptr<CURL, EasyDelete> easy{curl_easy_init()};
  std::unique_ptr<curl_slist, ListDelete> headers;
};

UpstreamTransfer::UpstreamTransfer(const Request& request)
    : handles_(std::make_unique<Handles>()), error_buffer_(CURL_ERROR_SIZE, '\0') {
  auto* easy = handles_->easy.get();
  curl_slist* list = nullptr;
  const auto authorization = "Authorization: Bearer " + request.bearer_token;
  list = curl_slist_append(list, authorization.c_str());
  list = curl_slist_append(list, "Accept-Encoding: identity");
  if (request.range) list = curl_slist_append(list, ("Range: " + *request.range).c_str());
  // libcurl uses this list without copying it, so it has to outlive the constructor.
  handles_->headers.reset(list);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer_.data());
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(receive_buffer_bytes));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &UpstreamTransfer::on_header);
  // Both callbacks receive this raw pointer, so the object must stay at one address while the
  // transfer exists.
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &UpstreamTransfer::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_multi_add_handle(handles_->multi.get(), easy);
}

UpstreamTransfer::~UpstreamTransfer() {
  // Detaches the easy handle while everything it uses still exists; the members are freed after
  // this body.
  curl_multi_remove_handle(handles_->multi.get(), handles_->easy.get());
}

std::size_t UpstreamTransfer::on_header(char* data, std::size_t size, std::size_t count,
                                        void* self) {
  auto& transfer = *static_cast<UpstreamTransfer*>(self);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // Each status line starts a new head, so the headers of an interim response are dropped. In
    // "HTTP/1.1 206 Partial Content" the space is at 8 and atoi reads 206 from position 9.
    transfer.headers_.clear();
    const auto space = line.find(' ');
    transfer.status_ = space == std::string_view::npos ? 0 : std::atoi(line.data() + space + 1);
  } else if (trim(line).empty()) {
    // A 1xx head is followed by the final one.
    if (transfer.status_ >= 200) transfer.head_done_ = true;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    transfer.headers_.emplace_back(std::string(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
  }
  // Any other count would make libcurl abort the transfer.
  return size * count;
}

std::size_t UpstreamTransfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto& transfer = *static_cast<UpstreamTransfer*>(self);
  if (transfer.pending_.size() >= max_pending_bytes) {
    transfer.paused_ = true;
    // libcurl keeps the refused piece and delivers it again after the resume. The limit is tested
    // before appending, so pending_ can pass it by part of one piece.
    return CURL_WRITEFUNC_PAUSE;
  }
  // A large body gets room for a whole chunk at once: growing it by appends would copy it again
  // and again. A small one keeps no more room than it fills.
  if (transfer.pending_.empty() && size * count >= receive_buffer_bytes / 4) {
    transfer.pending_.reserve(max_pending_bytes + receive_buffer_bytes);
  }
  transfer.pending_.append(data, size * count);
  return size * count;
}

// Returns true once `until` holds, false at the deadline. Even with a deadline already past, one
// round of work runs and is checked first. Both conditions also hold when done_ is set, so a
// finished transfer never waits.
bool UpstreamTransfer::pump(SteadyTime deadline, bool (UpstreamTransfer::*until)() const) {
  auto* multi = handles_->multi.get();
  while (true) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (const auto* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = message->data.result;
      }
    }
    if ((this->*until)()) return true;
    // Rounding up turns 0.4 ms left into a 1 ms wait instead of an early timeout.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<std::int64_t>(left.count(), 50)),
                    nullptr);
  }
}

UpstreamTransfer::Step UpstreamTransfer::wait_head(SteadyTime deadline) {
  if (!pump(deadline, &UpstreamTransfer::head_done)) return Step::timeout;
  // A transfer that ended without a complete final head counts as failed.
  return head_done_ ? Step::ready : Step::failed;
}

// The pointer leads into headers_, so it is good only until further header lines arrive.
const std::string* UpstreamTransfer::header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (same_name(key, name)) return &value;
  }
  return nullptr;
}

UpstreamTransfer::Chunk UpstreamTransfer::next_chunk(SteadyTime deadline) {
  // Bytes already buffered are returned without touching the network, whatever the deadline.
  if (pending_.empty() && !pump(deadline, &UpstreamTransfer::has_bytes)) {
    return {Chunk::Kind::timeout, {}};
  }
  if (!pending_.empty()) {
    Chunk chunk{Chunk::Kind::data, std::move(pending_)};
    // The buffer and paused_ are reset before resuming, because curl_easy_pause may call on_body
    // at once, which appends to pending_ and can pause again.
    pending_.clear();
    if (paused_) {
      paused_ = false;
      curl_easy_pause(handles_->easy.get(), CURLPAUSE_CONT);
    }
    return chunk;
  }
  // Reached only when the transfer is done and its buffered bytes were handed out, so data
  // received before a failure still reaches the caller.
  return {result_ == CURLE_OK ? Chunk::Kind::end : Chunk::Kind::failed, {}};
}

std::string UpstreamTransfer::failure_text() const {
  // Prefers the detailed text libcurl wrote for this transfer, else the general one for the code.
  // Until done_ is set, result_ is still 0.
  const std::string cause = error_buffer_.c_str()[0] != '\0'
                                ? std::string(error_buffer_.c_str())
                                : curl_easy_strerror(static_cast<CURLcode>(result_));
  return join_text(failure_kind(result_), " (", cause, ")");
}

}  // namespace velmiran
