/*
 * Runs the loopback media server and decides how each request is answered. MediaServer binds its
 * listener in the constructor, and run then hands every request to answer_media_request. There the
 * Host is checked first, OPTIONS is answered directly, and other requests go to the audio relay or
 * to the token-guarded files, depending on the path. The cross-origin headers are added last, to
 * whatever answer came back. The routes are set before serving starts and only read afterwards.
 */
#include "media_server/server.hpp"

#include <algorithm>
#include <random>

#include "audio_bridge/relay/relay.hpp"
#include "log/file.hpp"
#include "media_server/files.hpp"
#include "shell/app.hpp"
#include "shell/ipc.hpp"

namespace velmiran {
namespace {

// Connections are kept alive between requests; the player holds a few at once, and a stalled
// reader gives its thread back after the send timeout.
constexpr std::size_t connection_threads = 32;
// Connections served at once for one address: below the thread count, so one peer never holds
// every thread; and of them, answers streamed at once, so that slow readers leave room for
// every other request.
constexpr std::size_t connections_per_peer = 24;
constexpr std::size_t streams_per_peer = 16;

// Only `text` is folded, so `prefix` must be given in lower case.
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
  // A present but empty Host passes this test and is then refused by the comparison below. The
  // target's authority is used only when Host is missing or holds characters outside visible
  // ASCII.
  if (const auto* header = request.header("Host"); header && is_visible_ascii(*header)) {
    host = *header;
  } else {
    host = split_target(request.target).authority;
    if (host.empty()) return false;
  }
  const auto suffix = ":" + std::to_string(port);
  // The comparison is exact, port included: with port 8080, "localhost" alone or "LOCALHOST:8080"
  // is refused.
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
  // Decoding comes after the split, so an encoded slash, "%2F", inside a segment cannot change the
  // number of segments.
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
  // Paths that miss the relay's three-segment form end up here too, still percent-encoded and
  // subject to the token.
  return serve_token_file(routes.token, request, path);
}

void add_cross_origin_headers(const MediaRoutes& routes, const HttpRequest& request,
                              HttpResponse& response) {
  // Set even when no Origin was sent, so that a cache does not hand an answer made for one origin
  // to another.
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

std::string new_media_server_token() {
  std::random_device device;
  std::uniform_int_distribution<int> nibble(0, 15);
  static constexpr char hex[] = "0123456789abcdef";
  std::string token = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
  for (auto& c : token) {
    if (c == 'x') c = hex[nibble(device)];
    // Gives 8, 9, a or b: a draw of 13 becomes 8 + 13 % 4 = 9. The digit put in by the line above
    // is never 'y', so no place is drawn twice.
    if (c == 'y') c = hex[8 + nibble(device) % 4];  // variant 10xx
  }
  return token;
}

HttpResponse answer_media_request(const MediaRoutes& routes, const HttpRequest& request) {
  if (!host_allowed(request, routes.port)) return empty_response(403);
  // OPTIONS gets 200 for any path, without a token, since route is not called for it.
  auto response = request.method == "OPTIONS" ? empty_response(200) : route(routes, request);
  add_cross_origin_headers(routes, request, response);
  return response;
}

MediaServer::MediaServer()
    : server_(std::make_unique<shell::LoopbackHttpServer>(
          shell::LoopbackLimits{.threads = connection_threads,
                                .connections_per_peer = connections_per_peer,
                                .streams_per_peer = streams_per_peer})) {
  if (server_->port() <= 0) throw shell::FatalError("failed to bind media server port");
  port_ = static_cast<std::uint16_t>(server_->port());
}

MediaServer::~MediaServer() {
  server_->stop();
}

void MediaServer::run(MediaRoutes routes) {
  // Needed before serving: host_allowed compares each Host with this port, so a wrong value would
  // refuse every request.
  routes.port = port_;
  // The handler borrows `routes`, a parameter of this call, so it must not be used after run
  // returns.
  if (!server_->serve([&routes](const HttpRequest& request) {
        return answer_media_request(routes, request);
      })) {
    log::error("velmiran::media_server",
               "[media-server] fatal: the listener stopped accepting connections");
  }
}

std::string media_server_url(const MediaServerState& state) {
  // The token ends the address without a slash because an absolute path brings its own: "/a.mp4"
  // is simply appended.
  return "http://127.0.0.1:" + std::to_string(state.port) + "/" + state.token;
}

}  // namespace velmiran
