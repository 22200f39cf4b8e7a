#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The loopback HTTP servers of the program (the media server, the browser bridge): each
// connection read and answered byte for byte, with a deadline for every request head and a cap
// on what one peer holds, so that clients that trickle or idle can never starve the others.
namespace shell {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One request as received: the target is not decoded, header values keep their raw bytes
// (blanks around them removed). The body is read only by servers that take bodies.
struct HttpRequest {
  std::string method;
  std::string target;
  std::string version;
  HttpHeaders headers;
  std::string body;

  // The first header of that name (letter case ignored), or nullptr.
  const std::string* header(std::string_view name) const;
  // How many headers have that name.
  std::size_t header_count(std::string_view name) const;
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

// Only visible ASCII (0x20 to 0x7E) and tabs: the header values the servers read.
bool is_visible_ascii(std::string_view text);

// HTTP/1.1 over one accepted socket, one request after another (keep-alive). Not thread-safe:
// one connection, one thread.
class HttpConnection {
 public:
  // A request's head must arrive whole within `head_deadline` of the wait for it, so a peer that
  // trickles bytes (or idles between requests) gives its thread back. A body of up to
  // `max_body` bytes is read (none at 0: then a request with a body ends the connection after
  // its answer).
  explicit HttpConnection(int socket,
                          std::chrono::milliseconds head_deadline = std::chrono::seconds(10),
                          std::size_t max_body = 0)
      : socket_(socket), head_deadline_(head_deadline), max_body_(max_body) {}

  // The next request, or nothing when the peer closed, timed out or sent something that is not
  // HTTP (then answered 400, 408, 411, 413 or 431 before giving up).
  std::optional<HttpRequest> next_request();
  // Sends the response (no body for HEAD, 304 and 1xx). False when the connection must end.
  bool send(const HttpRequest& request, const HttpResponse& response);

 private:
  bool read_body(HttpRequest& request);
  bool receive_more(std::chrono::steady_clock::time_point deadline);
  bool send_all(std::string_view bytes, bool more);
  void refuse(int status);

  int socket_;
  std::chrono::milliseconds head_deadline_;
  std::size_t max_body_;
  std::string buffer_;  // bytes received beyond what was read of the last request
};

// What a loopback server holds at most.
struct LoopbackLimits {
  std::size_t threads = 32;
  // Connections served at once for one address, below the thread count. Every local client
  // comes from 127.0.0.1, so a peer at its cap has its oldest connection that waits for a
  // request head ended to make room (a trickled head, or a kept-alive connection between
  // requests); only when none waits is the new connection answered 503.
  std::size_t connections_per_peer = 24;
  // Answers streamed at once for one address (0: no cap of their own). A reader may take a
  // streamed answer as slowly as it likes, so at the cap a new stream ends the slowest one: a
  // peer that reads slowly on many connections cannot keep the others from being served.
  std::size_t streams_per_peer = 0;
  std::chrono::milliseconds head_deadline = std::chrono::seconds(10);
  std::size_t max_body = 0;
};

// A server bound to 127.0.0.1 on a port the system chooses, each connection on a thread of its
// pool and answered by `handler`. The handler runs on that thread and may take its time (a
// streamed answer holds the thread until it ends).
class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit LoopbackHttpServer(LoopbackLimits limits);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // The port, or 0 when nothing could be bound.
  int port() const { return port_; }
  // Serves until `stop`; false when the listener stopped accepting by itself.
  bool serve(Handler handler);
  void stop();

 private:
  class Listener;
  std::unique_ptr<Listener> listener_;
  int port_ = 0;
};

}  // namespace shell
