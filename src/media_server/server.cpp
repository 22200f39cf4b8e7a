#include "media_server/server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <list>
#include <map>
#include <mutex>
#include <random>

#include "audio_bridge/relay/relay.hpp"
#include "log/file.hpp"
#include "media_server/files.hpp"
#include "platform/unique_fd.hpp"
#include "shell/app.hpp"
#include "shell/ipc.hpp"

namespace velmiran {
namespace {

// Connections are kept alive between requests; the player holds a few at once, and a stalled
// reader gives its thread back after the send timeout.
constexpr std::size_t connection_threads = 32;
// Connections served at once for one address: below the thread count, so one peer never holds
// every thread.
constexpr std::size_t connections_per_peer = 24;
constexpr timeval receive_timeout{.tv_sec = 5, .tv_usec = 0};
constexpr timeval send_timeout{.tv_sec = 30, .tv_usec = 0};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The target split into the authority of an absolute-form target (empty otherwise) and the
// path without its query.
struct TargetParts {
  std::string_view authority;
  std::string_view path;
};

TargetParts split_target(std::string_view target) {
  TargetParts parts;
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (starts_with_ignoring_case(target, scheme)) {
      target.remove_prefix(scheme.size());
      const auto end = std::min(target.find_first_of("/?#"), target.size());
      parts.authority = target.substr(0, end);
      target.remove_prefix(end);
      break;
    }
  }
  parts.path = target.substr(0, target.find_first_of("?#"));
  return parts;
}

bool host_allowed(const HttpRequest& request, std::uint16_t port) {
  std::string_view host;
  if (const auto* header = request.header("Host"); header && is_visible_ascii(*header)) {
    host = *header;
  } else {
    host = split_target(request.target).authority;
    if (host.empty()) return false;
  }
  const auto suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

// "/_native_audio/<session>/<resource>": exactly three non-empty segments.
std::optional<std::pair<std::string, std::string>> relay_parameters(std::string_view path) {
  constexpr std::string_view prefix = "/_native_audio/";
  if (!path.starts_with(prefix)) return std::nullopt;
  path.remove_prefix(prefix.size());
  const auto slash = path.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == path.size() ||
      path.find('/', slash + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return std::pair{shell::percent_decode(path.substr(0, slash)),
                   shell::percent_decode(path.substr(slash + 1))};
}

HttpResponse route(const MediaRoutes& routes, const HttpRequest& request) {
  const auto path = split_target(request.target).path;
  if (const auto relay = relay_parameters(path)) {
    if (request.method != "GET" && request.method != "HEAD") {
      auto refused = empty_response(405);
      refused.set_header("Allow", "GET,HEAD");
      return refused;
    }
    return relay_handle_request(routes.relay, routes.port, relay->first, relay->second, request);
  }
  return serve_token_file(routes.token, request, path);
}

void add_cross_origin_headers(const MediaRoutes& routes, const HttpRequest& request,
                              HttpResponse& response) {
  response.set_header("Vary",
                      "origin, access-control-request-method, access-control-request-headers");
  const auto* origin = request.header("Origin");
  if (origin && std::find(routes.app_origins.begin(), routes.app_origins.end(), *origin) !=
                    routes.app_origins.end()) {
    response.set_header("Access-Control-Allow-Origin", *origin);
  }
  if (request.method == "OPTIONS") {
    response.set_header("Access-Control-Allow-Methods", "*");
    response.set_header("Access-Control-Allow-Headers", "*");
  } else {
    response.set_header("Access-Control-Expose-Headers", "*");
  }
}

}  // namespace

// httplib's server gives the listener, the accept loop and the thread pool; each connection is
// then read and answered here, byte for byte (its own request handling would answer Range
// headers before the Host check and add multipart ranges).
//
// Every local client comes from 127.0.0.1, so a cap of connections per peer alone would shut
// out the player along with a peer that stalls. Instead, a peer at its cap has its oldest
// connection that waits for a request head ended to make room (a trickled head, or a kept-alive
// connection between requests); only when none waits is the new connection answered 503.
class MediaServer::Listener final : public httplib::Server {
 public:
  const MediaRoutes* routes = nullptr;  // set before listening, then read-only

 private:
  // One open connection of a peer, whether it now waits for a request head, and whether it was
  // ended to make room (it leaves the list when its thread is done with it).
  struct Connection {
    int socket;
    bool waiting = false;
    bool ended = false;
  };
  using Connections = std::list<Connection>;  // oldest first

  // Counts a connection of its peer for as long as it lives.
  class PeerSlot {
   public:
    PeerSlot(Listener& listener, std::string peer, int socket)
        : listener_(listener), peer_(std::move(peer)) {
      std::lock_guard lock(listener_.peers_mutex_);
      auto& open = listener_.peers_[peer_];
      const auto live = std::ranges::count(open, false, &Connection::ended);
      admitted_ = live < std::ptrdiff_t{connections_per_peer} || end_oldest_waiting(open);
      if (admitted_) self_ = open.insert(open.end(), Connection{socket});
    }
    ~PeerSlot() {
      std::lock_guard lock(listener_.peers_mutex_);
      auto& open = listener_.peers_[peer_];
      if (admitted_) open.erase(self_);
      if (open.empty()) listener_.peers_.erase(peer_);
    }
    PeerSlot(const PeerSlot&) = delete;
    PeerSlot& operator=(const PeerSlot&) = delete;
    bool admitted() const { return admitted_; }

    void set_waiting(bool waiting) {
      std::lock_guard lock(listener_.peers_mutex_);
      self_->waiting = waiting && !self_->ended;
    }

   private:
    // Ends the reading of the oldest waiting connection: its thread sees the end and returns.
    // Its descriptor stays open until its own thread, after leaving the list, closes it.
    static bool end_oldest_waiting(Connections& open) {
      const auto oldest = std::ranges::find_if(open, &Connection::waiting);
      if (oldest == open.end()) return false;
      ::shutdown(oldest->socket, SHUT_RDWR);
      oldest->waiting = false;
      oldest->ended = true;
      return true;
    }

    Listener& listener_;
    std::string peer_;
    bool admitted_ = false;
    Connections::iterator self_;
  };

  bool process_and_close_socket(socket_t socket) override {
    const platform::UniqueFd owned(socket);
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
    HttpConnection connection(socket);
    while (true) {
      slot.set_waiting(true);
      const auto request = connection.next_request();
      slot.set_waiting(false);
      if (!request || !connection.send(*request, answer_media_request(*routes, *request))) break;
    }
    shutdown(socket, SHUT_WR);
  }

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

  std::mutex peers_mutex_;
  std::map<std::string, Connections> peers_;  // open connections by peer address
};

std::string new_media_server_token() {
  std::random_device device;
  std::uniform_int_distribution<int> nibble(0, 15);
  static constexpr char hex[] = "0123456789abcdef";
  std::string token = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
  for (auto& c : token) {
    if (c == 'x') c = hex[nibble(device)];
    if (c == 'y') c = hex[8 + nibble(device) % 4];  // variant 10xx
  }
  return token;
}

HttpResponse answer_media_request(const MediaRoutes& routes, const HttpRequest& request) {
  if (!host_allowed(request, routes.port)) return empty_response(403);
  auto response = request.method == "OPTIONS" ? empty_response(200) : route(routes, request);
  add_cross_origin_headers(routes, request, response);
  return response;
}

MediaServer::MediaServer() : listener_(std::make_unique<Listener>()) {
  listener_->set_tcp_nodelay(true);
  // httplib owns the queue it is handed and deletes it when it stops.
  listener_->new_task_queue = [] {
    return std::make_unique<httplib::ThreadPool>(connection_threads).release();
  };
  const int port = listener_->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw shell::FatalError("failed to bind media server port");
  port_ = static_cast<std::uint16_t>(port);
}

MediaServer::~MediaServer() {
  listener_->stop();
}

void MediaServer::run(MediaRoutes routes) {
  routes.port = port_;
  listener_->routes = &routes;
  if (!listener_->listen_after_bind()) {
    log::error("velmiran::media_server",
               "[media-server] fatal: the listener stopped accepting connections");
  }
}

std::string media_server_url(const MediaServerState& state) {
  return "http://127.0.0.1:" + std::to_string(state.port) + "/" + state.token;
}

}  // namespace velmiran
