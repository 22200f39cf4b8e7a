#include "shell/http_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <list>
#include <map>
#include <mutex>

#include "shell/unique_fd.hpp"

namespace shell {
namespace {

constexpr std::size_t max_head_bytes = 64 * 1024;
// A body arrives at loopback speed; this only ends one that is trickled.
constexpr auto body_deadline = std::chrono::minutes(2);

// Folds ASCII letters only, whatever the locale; names of different lengths are not equal.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// The first match wins; header_count tells whether a name came more than once.
const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return &value;
  }
  return nullptr;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 302:
      return "Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Unknown";
  }
}

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // In "  a b \t" the first kept byte is at 2 and the last at 4, so 3 bytes remain: "a b".
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Blanks before a field value are dropped. The Host value keeps those after it: it is compared
// byte for byte, and a padded Host does not name this server.
std::string_view field_value(std::string_view name, std::string_view raw) {
  // For a value of blanks alone the search gives npos; cutting it to the size yields an empty
  // value where substr would throw.
  const auto value = raw.substr(std::min(raw.find_first_not_of(" \t"), raw.size()));
  const bool host = std::ranges::equal(name, std::string_view("host"), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  return host ? value : trim_blanks(value);
}

// "METHOD SP target SP HTTP/1.x", then "name: value" lines; nothing when malformed.
std::optional<HttpRequest> parse_head(std::string_view head) {
  HttpRequest request;
  auto line_end = head.find("\r\n");
  const auto line = head.substr(0, line_end);
  const auto first_space = line.find(' ');
  // Splitting at the first and the last space leaves inner ones to the target: "GET /a b HTTP/1.1"
  // has them at 3 and 8 and gives "/a b". With a single space both positions agree and the line is
  // refused.
  const auto last_space = line.rfind(' ');
  if (first_space == std::string_view::npos || first_space == last_space) return std::nullopt;
  request.method = line.substr(0, first_space);
  request.target = line.substr(first_space + 1, last_space - first_space - 1);
  request.version = line.substr(last_space + 1);
  if (request.method.empty() || request.target.empty() || !request.version.starts_with("HTTP/1.")) {
    return std::nullopt;
  }
  // The head comes without its closing blank line, so the last field has no line end: the search
  // gives npos, substr stops at the end, and the loop finishes.
  while (line_end != std::string_view::npos && line_end + 2 < head.size()) {
    const auto start = line_end + 2;
    line_end = head.find("\r\n", start);
    const auto field = head.substr(start, line_end - start);
    const auto colon = field.find(':');
    // A blank in the name refuses "Host : x" as well as a line that continues the one before it.
    if (colon == 0 || colon == std::string_view::npos ||
        field.substr(0, colon).find_first_of(" \t") != std::string_view::npos) {
      return std::nullopt;
    }
    const auto name = field.substr(0, colon);
    request.headers.emplace_back(name, field_value(name, field.substr(colon + 1)));
  }
  return request;
}

// Whether the connection can carry another request after this one; a body that was not read
// leaves the stream untrustworthy beyond it.
bool keeps_alive(const HttpRequest& request, bool body_read) {
  // Any other version, HTTP/1.0 included, closes after one answer.
  if (request.version != "HTTP/1.1") return false;
  if (const auto* connection = request.header("Connection")) {
    std::string lower = *connection;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("close") != std::string::npos) return false;
  }
  if (body_read) return true;
  const auto* length = request.header("Content-Length");
  // Unread body bytes would be parsed as the next request's head, so only a request that declares
  // no body keeps the connection.
  return request.header("Transfer-Encoding") == nullptr && (!length || *length == "0");
}

// A HEAD answer still carries its Content-Length, just not the bytes.
bool has_body(const HttpRequest& request, int status) {
  return request.method != "HEAD" && status != 304 && status >= 200;
}

constexpr timeval receive_timeout{.tv_sec = 5, .tv_usec = 0};
// Bounds each blocked write, not the whole answer: a slow peer that keeps reading may take longer.
constexpr timeval send_timeout{.tv_sec = 30, .tv_usec = 0};

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

std::size_t HttpRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::ranges::count_if(
      headers, [name](const auto& header) { return same_name(header.first, name); }));
}

void HttpResponse::set_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
}

const std::string* HttpResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

HttpResponse empty_response(int status) {
  return HttpResponse{.status = status};
}

bool is_visible_ascii(std::string_view text) {
  for (const unsigned char c : text) {
    // Bytes from 0x80 up count as above 0x7e because `c` is unsigned; as signed char they would be
    // negative.
    if ((c < 0x20 || c > 0x7e) && c != '\t') return false;
  }
  return true;
}

// Bytes beyond one request stay in `buffer_` for the next call, so requests sent back to back are
// answered in order. Nothing returned means that the connection is over, after a refusal where one
// is due.
std::optional<HttpRequest> HttpConnection::next_request() {
  const auto deadline = std::chrono::steady_clock::now() + head_deadline_;
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (buffer_.size() > max_head_bytes) {
      refuse(431);
      return std::nullopt;
    }
    const bool begun = !buffer_.empty();
    if (!receive_more(deadline)) {
      // Only a peer that had begun a head hears of the timeout. An idle connection, or one the
      // peer closed early, ends without an answer.
      if (begun && std::chrono::steady_clock::now() >= deadline) refuse(408);  // not in time
      return std::nullopt;
    }
  }
  auto request = parse_head(std::string_view(buffer_).substr(0, end));
  // The 4 bytes are the blank line: in "GET / HTTP/1.1\r\n\r\nrest" the end is at 14, 18 bytes go
  // and "rest" stays.
  buffer_.erase(0, end + 4);
  if (!request) {
    refuse(400);
    return std::nullopt;
  }
  // With a limit of 0 bodies are left unread, and keeps_alive then closes after a request that
  // declared one.
  if (max_body_ > 0 && !read_body(*request)) return std::nullopt;
  return request;
}

bool HttpConnection::receive_more(std::chrono::steady_clock::time_point deadline) {
  while (true) {
    // Worked out anew in each round, so an interrupted wait does not extend the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{.fd = socket_, .events = POLLIN, .revents = 0};
    const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[64 * 1024];
    const auto received = recv(socket_, chunk, sizeof chunk, 0);
    if (received < 0 && errno == EINTR) continue;
    // Zero means that the peer has closed its side.
    if (received <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(received));
    return true;
  }
}

// The body of a request with a Content-Length, which must arrive within the body deadline.
bool HttpConnection::read_body(HttpRequest& request) {
  // Chunked bodies are not decoded, so the peer is asked for a length.
  if (request.header("Transfer-Encoding")) {
    refuse(411);
    return false;
  }
  const auto* length_text = request.header("Content-Length");
  if (!length_text) return true;
  std::uint64_t length = 0;
  const auto [at, error] =
      std::from_chars(length_text->data(), length_text->data() + length_text->size(), length);
  // The whole text must be one number that fits 64 bits: "12abc" stops after two digits and is
  // refused. So is a repeated Content-Length, which would leave the body's end open to dispute.
  if (error != std::errc() || at != length_text->data() + length_text->size() ||
      request.header_count("Content-Length") != 1) {
    refuse(400);
    return false;
  }
  if (length > max_body_) {
    refuse(413);
    return false;
  }
  // Such a client holds its body back until it gets this line. The size was checked first, so too
  // large a body is refused before it is sent.
  if (const auto* expect = request.header("Expect"); expect && same_name(*expect, "100-continue")) {
    if (!send_all("HTTP/1.1 100 Continue\r\n\r\n", false)) return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + body_deadline;
  while (buffer_.size() < length) {
    if (!receive_more(deadline)) return false;
  }
  // A large body is handed over, not copied.
  if (buffer_.size() == length) {
    request.body = std::move(buffer_);
    // A moved-from string has unspecified content, and the next head is searched for in this one.
    buffer_.clear();
  } else {
    // What follows the body belongs to the next request: for a length of 3 and the bytes "abcGET",
    // the body is "abc" and "GET" stays.
    request.body = buffer_.substr(0, static_cast<std::size_t>(length));
    buffer_.erase(0, static_cast<std::size_t>(length));
  }
  return true;
}

// The result says whether the connection can carry another request, so false also follows an
// answer that was sent in full.
bool HttpConnection::send(const HttpRequest& request, const HttpResponse& response) {
  const bool alive = keeps_alive(request, max_body_ > 0) && !response.stream_until_close;
  const bool body = has_body(request, response.status);
  const auto length = response.stream ? response.stream_length : response.body.size();
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " ";
  head += reason_phrase(response.status);
  head += "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  // A stream without a known length is ended by closing the connection, which is why `alive` is
  // false for it.
  if (response.status != 304 && !response.stream_until_close)
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  if (!alive) head += "Connection: close\r\n";
  head += "\r\n";
  // Lets the system hold the head back and send it along with the first body bytes. It is set only
  // when bytes follow, or the head would linger.
  const bool more = body && (length > 0 || response.stream_until_close);
  if (!send_all(head, more)) return false;
  if (more) {
    const bool sent =
        response.stream
            ? response.stream([this](std::string_view bytes) { return send_all(bytes, false); })
            : send_all(response.body, false);
    // The announced length can no longer be met, so the connection must not be used again.
    if (!sent) return false;
  }
  return alive;
}

bool HttpConnection::send_all(std::string_view bytes, bool more) {
  // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
  // by default ends the process.
  const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  while (!bytes.empty()) {
    const auto sent = ::send(socket_, bytes.data(), bytes.size(), flags);
    if (sent < 0 && errno == EINTR) continue;
    // A write that outlasts the socket's send timeout also ends up here.
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void HttpConnection::refuse(int status) {
  // No parsed request may exist at this point, so one is made up; its version HTTP/1.0 makes
  // keeps_alive say no and the answer carry "Connection: close".
  const HttpRequest closing{.method = "GET", .target = "/", .version = "HTTP/1.0", .headers = {}};
  send(closing, empty_response(status));
}

// httplib's server gives the listener, the accept loop and the thread pool; each connection is
// then read and answered here.
class LoopbackHttpServer::Listener final : public httplib::Server {
 public:
  explicit Listener(LoopbackLimits limits) : limits_(limits) {}
  LoopbackHttpServer::Handler answer;  // set before listening, then read-only

 private:
  using Clock = std::chrono::steady_clock;

  // One open connection of a peer, whether it now waits for a request head or streams an
  // answer (since when, how many bytes so far), and whether it was ended to make room (it
  // leaves the list when its thread is done with it).
  struct Connection {
    int socket;
    bool waiting = false;
    bool streaming = false;
    bool ended = false;
    Clock::time_point stream_start{};
    std::uint64_t streamed = 0;

    // Bytes a second of its stream, over one second at least.
    double stream_rate(Clock::time_point now) const {
      const std::chrono::duration<double> elapsed = now - stream_start;
      // The one second floor keeps a short burst from looking fast: 50,000 bytes in 0.1 seconds
      // count as 50,000 a second, not 500,000.
      return static_cast<double>(streamed) / std::max(elapsed.count(), 1.0);
    }
  };
  using Connections = std::list<Connection>;  // oldest first

  // Counts a connection of its peer for as long as it lives.
  class PeerSlot {
   public:
    PeerSlot(Listener& listener, std::string peer, int socket)
        : listener_(listener), peer_(std::move(peer)) {
      std::lock_guard lock(listener_.peers_mutex_);
      auto& open = listener_.peers_[peer_];
      // Ended connections stay listed until their threads are done, but their places are already
      // free.
      const auto live = std::ranges::count(open, false, &Connection::ended);
      // With a limit of 4 and 4 live connections, a newcomer gets in by ending the oldest one that
      // waits. If all 4 are busy with answers, it is turned away.
      admitted_ = live < static_cast<std::ptrdiff_t>(listener_.limits_.connections_per_peer) ||
                  end_oldest_waiting(open);
      if (admitted_) self_ = open.insert(open.end(), Connection{socket});
    }
    ~PeerSlot() {
      std::lock_guard lock(listener_.peers_mutex_);
      auto& open = listener_.peers_[peer_];
      if (admitted_) open.erase(self_);
      // Peers without a connection leave the map, so it does not grow with every address seen.
      if (open.empty()) listener_.peers_.erase(peer_);
    }
    PeerSlot(const PeerSlot&) = delete;
    PeerSlot& operator=(const PeerSlot&) = delete;
    bool admitted() const { return admitted_; }

    void set_waiting(bool waiting) {
      std::lock_guard lock(listener_.peers_mutex_);
      // An ended connection must not look like a waiting one again: ending it a second time would
      // admit a newcomer without freeing a place.
      self_->waiting = waiting && !self_->ended;
    }

    // This connection starts streaming an answer; at the peer's cap the slowest stream ends.
    void start_stream() {
      std::lock_guard lock(listener_.peers_mutex_);
      auto& open = listener_.peers_[peer_];
      const auto cap = listener_.limits_.streams_per_peer;
      const auto streams = std::ranges::count(open, true, &Connection::streaming);
      // A cap of 0 means no limit. This connection is not marked as streaming yet, so it cannot
      // pick itself.
      if (cap > 0 && streams >= static_cast<std::ptrdiff_t>(cap)) end_slowest_stream(open);
      // It may have been ended just after its request was read and before it stopped counting as
      // waiting.
      self_->streaming = !self_->ended;
      self_->stream_start = Clock::now();
      self_->streamed = 0;
    }

    void add_streamed(std::size_t bytes) {
      std::lock_guard lock(listener_.peers_mutex_);
      self_->streamed += bytes;
    }

    void end_stream() {
      std::lock_guard lock(listener_.peers_mutex_);
      self_->streaming = false;
    }

   private:
    // Ends the reading of the oldest waiting connection: its thread sees the end and returns.
    // Its descriptor stays open until its own thread, after leaving the list, closes it.
    static bool end_oldest_waiting(Connections& open) {
      // Only a connection without a request being answered is chosen, so no answer is cut off.
      const auto oldest = std::ranges::find_if(open, &Connection::waiting);
      if (oldest == open.end()) return false;
      end(*oldest);
      return true;
    }

    // Ends the stream that has sent the fewest bytes a second: its blocked write fails and its
    // thread returns.
    static void end_slowest_stream(Connections& open) {
      // One moment serves all comparisons. A stream of 10 MB over 10 seconds runs at 1 MB a second
      // and one of 300 KB over 2 seconds at 150 KB, so the second ends; on a tie the older one
      // does.
      const auto now = Clock::now();
      Connection* slowest = nullptr;
      for (auto& connection : open) {
        if (!connection.streaming) continue;
        if (!slowest || connection.stream_rate(now) < slowest->stream_rate(now)) {
          slowest = &connection;
        }
      }
      if (slowest) end(*slowest);
    }

    static void end(Connection& connection) {
      ::shutdown(connection.socket, SHUT_RDWR);
      // The caller holds the mutex. The marks change here and not in the connection's own thread,
      // so the next count already sees the place as free.
      connection.waiting = false;
      connection.streaming = false;
      connection.ended = true;
    }

    Listener& listener_;
    std::string peer_;
    bool admitted_ = false;
    // Set only when admitted. A list keeps this iterator valid while other connections come and
    // go.
    Connections::iterator self_;
  };

  bool process_and_close_socket(socket_t socket) override {
    // Declared before the slot, so it is destroyed after it: the connection leaves the list first
    // and its descriptor closes second. The other way round, another thread could shut down a
    // descriptor number already given to a new connection.
    const UniqueFd owned(socket);
    PeerSlot slot(*this, peer_address(socket), socket);
    if (!slot.admitted()) {
      static constexpr std::string_view busy =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      ::send(socket, busy.data(), busy.size(), MSG_NOSIGNAL);
      return true;
    }
    serve_connection(socket, slot);
    return true;
  }

  void serve_connection(int socket, PeerSlot& slot) const {
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &receive_timeout, sizeof receive_timeout);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    HttpConnection connection(socket, limits_.head_deadline, limits_.max_body);
    while (true) {
      // Waiting covers reading the head and the body, and stops before the handler runs.
      slot.set_waiting(true);
      const auto request = connection.next_request();
      slot.set_waiting(false);
      if (!request) break;
      auto response = answer(*request);
      if (response.stream) counted_stream(response, slot);
      const bool goes_on = connection.send(*request, response);
      // Also runs after a plain answer, where the mark is already false.
      slot.end_stream();
      if (!goes_on) break;
    }
    // Tells the peer that no more answers come; the caller's UniqueFd closes the descriptor.
    shutdown(socket, SHUT_WR);
  }

  // The streamed answer counts against the peer's streams, its bytes as they go.
  static void counted_stream(HttpResponse& response, PeerSlot& slot) {
    slot.start_stream();
    // The slot is held by reference, which works because serve_connection sends the response and
    // drops it while the slot still lives.
    response.stream = [&slot, stream = std::move(response.stream)](const BodyWriter& write) {
      return stream([&](std::string_view bytes) {
        if (!write(bytes)) return false;
        // Counted only once written, so the rate of a stalled stream falls and it becomes the
        // first to end.
        slot.add_streamed(bytes.size());
        return true;
      });
    };
  }

  // The port is left out, so all connections from one address share an entry. If the address
  // cannot be read the text stays empty, and such connections share that key.
  static std::string peer_address(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char text[INET6_ADDRSTRLEN] = "";
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      const void* bytes = address.ss_family == AF_INET6
                              ? static_cast<const void*>(
                                    &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr)
                              : &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr;
      ::inet_ntop(address.ss_family, bytes, text, sizeof text);
    }
    return text;
  }

  // Constant after construction, so threads read it without the lock.
  const LoopbackLimits limits_;
  std::mutex peers_mutex_;
  std::map<std::string, Connections> peers_;  // open connections by peer address
};

LoopbackHttpServer::LoopbackHttpServer(LoopbackLimits limits)
    : listener_(std::make_unique<Listener>(limits)) {
  listener_->set_tcp_nodelay(true);
  // httplib owns the queue it is handed and deletes it when it stops.
  listener_->new_task_queue = [threads = limits.threads] {
    return std::make_unique<httplib::ThreadPool>(threads).release();
  };
  int listening = -1;
  // Replacing httplib's callback drops its default options, so they are applied by hand; the
  // callback also yields the descriptor for the listen call below. It refers to a local variable
  // and must not run after this constructor.
  listener_->set_socket_options([&listening](socket_t socket) {
    httplib::default_socket_options(socket);
    listening = socket;
  });
  // A failed bind gives a negative number, kept as port 0.
  port_ = std::max(listener_->bind_to_any_port("127.0.0.1"), 0);
  // httplib listens with a queue of 5: a burst of connections would have the next ones wait for
  // the system's retry, seconds later.
  if (port_ > 0) ::listen(listening, SOMAXCONN);
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stop();
}

bool LoopbackHttpServer::serve(Handler handler) {
  // Must precede listening: the connection threads read the handler without a lock.
  listener_->answer = std::move(handler);
  // Blocks the calling thread until the server stops, so stop has to come from another one.
  return listener_->listen_after_bind();
}

void LoopbackHttpServer::stop() {
  listener_->stop();
}

}  // namespace shell
