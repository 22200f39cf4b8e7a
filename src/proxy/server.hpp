#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace velmiran {

// The loopback media server's address parts, set once by the setup hook.
struct MediaServerState {
  std::uint16_t port = 0;
  std::string token;  // UUID version 4, lower case: the first path segment of every address
};

// A random UUID version 4 in its 36-character lower-case form.
std::string new_media_server_token();

// The media server bound to 127.0.0.1 on a port the system chooses, not yet serving.
class MediaServer {
 public:
  // Throws shell::FatalError "failed to bind media server port" when it cannot bind.
  MediaServer();
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Serves until the process ends. Every request must name the server by 127.0.0.1 or localhost
  // with its port, and start its path with "/<token>/".
  void run(std::string token);

 private:
  std::unique_ptr<httplib::Server> server_;
  std::uint16_t port_ = 0;
};

// "http://127.0.0.1:<port>/<token>", without a trailing slash.
std::string media_server_url(const MediaServerState& state);

}  // namespace velmiran
