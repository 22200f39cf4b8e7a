#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One HTTP exchange with the cloud service or its object store, on libcurl: a client per call,
// no connection kept, no redirect followed, nothing traced (the Authorization value never
// reaches a diagnostic). Blocks the calling thread until the answer is read or the time-out.
namespace velmiran {

// A request body streamed from an open file, in chunks of at most 8 KiB. `on_chunk` runs once
// per chunk, before the chunk is handed to the client, with the chunk's length.
struct FileBody {
  int fd = -1;
  std::uint64_t size = 0;
  std::function<void(std::size_t)> on_chunk;
};

struct CloudRequest {
  std::string method;  // "GET", "POST", "PUT"
  std::string url;
  std::optional<std::string> bearer_token;  // sent as "Authorization: Bearer <token>"
  std::vector<std::string> headers;         // "Name: value"
  // A body held in memory; with neither this nor `file_body`, a POST or PUT sends Content-Length
  // 0 and a GET none.
  std::optional<std::string> body;
  std::optional<FileBody> file_body;
  std::chrono::milliseconds timeout{0};  // whole request, connection to last byte; 0 = none
  bool read_body = true;                 // false: the answer's body is dropped unread
  // A failure once the answer's head has come gives that answer with an empty body (its status
  // decides), not a failure.
  bool status_over_body = false;
  const std::atomic<bool>* cancel = nullptr;
};

struct CloudResponse {
  long status = 0;
  std::string body;
};

// Why no whole answer came: the client's text (connection, time-out, unparsable address, a read
// error of the file body); `status` is the answer's when its head had arrived, else 0.
struct CloudFailure {
  std::string text;
  long status = 0;
};

using CloudOutcome = std::variant<CloudResponse, CloudFailure>;

CloudOutcome send_cloud_request(const CloudRequest& request);

bool is_success_status(long status);

// `base` without any trailing "/".
std::string trim_trailing_slashes(std::string_view base);

// `text` as one path segment or query value: every byte but the unreserved ones
// (A-Z a-z 0-9 - . _ ~) written as %XX, so "?", "&", "/" and "#" cannot change the request.
std::string percent_encode(std::string_view text);

// The first `count` Unicode scalar values of UTF-8 `text` (a shorter text whole).
std::string first_characters(std::string_view text, std::size_t count);

// One diagnostic line written with one write to standard output or standard error, so the log
// capture takes it whole.
void print_stdout_line(std::string_view line);
void print_stderr_line(std::string_view line);

}  // namespace velmiran
