#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media_server/http.hpp"

namespace velmiran {

struct MediaRelay;

// The loopback media server's address parts, set once by the setup hook.
struct MediaServerState {
  std::uint16_t port = 0;
  std::string token;  // UUID version 4, lower case: the first path segment of every file address
};

// A random UUID version 4 in its 36-character lower-case form.
std::string new_media_server_token();

// What the server answers with, fixed at start and shared read-only by every connection.
struct MediaRoutes {
  std::uint16_t port = 0;
  std::string token;
  std::shared_ptr<MediaRelay> relay;
  // Page origins allowed to read the answers (Access-Control-Allow-Origin echoes them).
  std::vector<std::string> app_origins;
};

// One request through the server's layers: the Host check ("127.0.0.1:<port>" or
// "localhost:<port>", else 403 without cross-origin headers), then the cross-origin layer
// (answers OPTIONS itself), then the relay route "/_native_audio/<session>/<resource>" or the
// token-guarded file route.
HttpResponse answer_media_request(const MediaRoutes& routes, const HttpRequest& request);

// The media server bound to 127.0.0.1 on a port the system chooses, not yet serving.
class MediaServer {
 public:
  // Throws shell::FatalError "failed to bind media server port" when it cannot bind.
  MediaServer();
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Serves until the process ends, each connection on a thread of the server's pool.
  // `routes.port` is taken from the listener.
  void run(MediaRoutes routes);

 private:
  std::unique_ptr<shell::LoopbackHttpServer> server_;
  std::uint16_t port_ = 0;
};

// "http://127.0.0.1:<port>/<token>", without a trailing slash.
std::string media_server_url(const MediaServerState& state);

}  // namespace velmiran
