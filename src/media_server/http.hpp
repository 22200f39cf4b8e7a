#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmiran {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One request as received: the target is not decoded, header values keep their raw bytes
// (blanks around them removed). The body, if any, is never read.
struct HttpRequest {
  std::string method;
  std::string target;
  std::string version;
  HttpHeaders headers;

  // The first header of that name (letter case ignored), or nullptr.
  const std::string* header(std::string_view name) const;
};

// Writes one piece of a body; false when the peer is gone.
using BodyWriter = std::function<bool(std::string_view bytes)>;

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;  // small bodies; ignored when `stream` is set
  // Large bodies: `stream` writes exactly `stream_length` bytes through the writer it is given
  // and answers false when it could not.
  std::function<bool(const BodyWriter&)> stream;
  std::uint64_t stream_length = 0;
  // The length is not known: no Content-Length, and the end of the body is the connection's.
  bool stream_until_close = false;

  void set_header(std::string name, std::string value);
  const std::string* header(std::string_view name) const;
};

HttpResponse empty_response(int status);

// Only visible ASCII (0x20 to 0x7E) and tabs: the header values the server reads.
bool is_visible_ascii(std::string_view text);

// HTTP/1.1 over one accepted socket, one request after another (keep-alive). Not thread-safe:
// one connection, one thread.
class HttpConnection {
 public:
  // A request's head must arrive whole within `head_deadline` of the wait for it, so a peer that
  // trickles bytes (or idles between requests) gives its thread back.
  explicit HttpConnection(int socket,
                          std::chrono::milliseconds head_deadline = std::chrono::seconds(10))
      : socket_(socket), head_deadline_(head_deadline) {}

  // The next request, or nothing when the peer closed, timed out or sent something that is not
  // HTTP (then answered 400, 408 or 431 before giving up).
  std::optional<HttpRequest> next_request();
  // Sends the response (no body for HEAD, 304 and 1xx). False when the connection must end.
  bool send(const HttpRequest& request, const HttpResponse& response);

 private:
  bool send_all(std::string_view bytes, bool more);
  void refuse(int status);

  int socket_;
  std::chrono::milliseconds head_deadline_;
  std::string buffer_;  // bytes received beyond the last request's head
};

}  // namespace velmiran
