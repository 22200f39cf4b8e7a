/*
 * Runs an HTTP server on the loopback address and answers 403 to requests without the expected
 * host and path prefix. The constructor already binds the socket, so the port is known and an
 * address can be built before run blocks its thread; run must get the same token as that address.
 */
#include "proxy/server.hpp"

#include <httplib.h>

#include <random>

#include "shell/app.hpp"

namespace velmiran {

std::string new_media_server_token() {
  std::random_device device;
  std::uniform_int_distribution<int> nibble(0, 15);
  static constexpr char hex[] = "0123456789abcdef";
  std::string token = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
  for (auto& c : token) {
    if (c == 'x') c = hex[nibble(device)];
    // A draw of 13 gives 8 + 13 % 4 = 9, so this digit is 8, 9, a or b.
    if (c == 'y') c = hex[8 + nibble(device) % 4];  // variant 10xx
  }
  return token;
}

MediaServer::MediaServer() : server_(std::make_unique<httplib::Server>()) {
  server_->set_tcp_nodelay(true);
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw shell::FatalError("failed to bind media server port");
  port_ = static_cast<std::uint16_t>(port);
}

MediaServer::~MediaServer() {
  server_->stop();
}

void MediaServer::run(std::string token) {
  const auto port = std::to_string(port_);
  server_->set_pre_routing_handler(
      [port, prefix = "/" + token + "/"](const auto& request, auto& response) {
        // The right token is not enough: a request sent under another host name is refused too.
        const auto host = request.get_header_value("Host");
        if ((host == "127.0.0.1:" + port || host == "localhost:" + port) &&
            request.path.starts_with(prefix)) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        response.status = 403;
        response.set_content("forbidden", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      });
  server_->listen_after_bind();
}

std::string media_server_url(const MediaServerState& state) {
  return "http://127.0.0.1:" + std::to_string(state.port) + "/" + state.token;
}

}  // namespace velmiran
