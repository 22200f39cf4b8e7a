/*
 * Tests the media server's token, its URL, the Host and token check on requests, and the address
 * it listens on. The tests that need a live server share one through `running_server`, which
 * starts it in a detached thread on first use and keeps its token beside it. Requests go through
 * `status_of`, which opens a new connection each time and reduces the reply to its status code.
 * The listening address is read from the kernel's socket table instead.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "proxy/server.hpp"

namespace {

// The fixed 4 is the UUID version and the [89ab] digit its variant. Only lower-case hex digits
// match, and `regex_match` requires the whole token to fit.
const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(MediaServerToken, IsAFreshLowerCaseUuidV4) {
  std::set<std::string> tokens;
  for (int i = 0; i < 16; ++i) {
    const auto token = velmiran::new_media_server_token();
    EXPECT_TRUE(std::regex_match(token, uuid_v4)) << token;
    tokens.insert(token);
  }
  // The set drops duplicates, so a size of 16 means that all sixteen tokens differ.
  EXPECT_EQ(tokens.size(), 16u);
}

TEST(MediaServerUrl, HasNoTrailingSlash) {
  const velmiran::MediaServerState state{.port = 43127,
                                         .token = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"};
  EXPECT_EQ(velmiran::media_server_url(state),
            "http://127.0.0.1:43127/0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
}

// The server serves until the process ends, as in the application: `run` cannot be stopped and
// awaited, so the object is deliberately never destroyed.
struct RunningServer {
  velmiran::MediaServer server;
  std::string token = velmiran::new_media_server_token();
};

RunningServer& running_server() {
  // The static is initialised once, even if several threads arrive together. It is a reference, so
  // no destructor runs at exit under the thread that is still serving.
  static RunningServer& running = []() -> RunningServer& {
    auto owned = std::make_unique<RunningServer>();
    // The thread keeps a reference to the server but its own copy of the token. The reference
    // stays valid because the object is on the heap and `release` gives up ownership without
    // moving it.
    std::thread([&server = owned->server, token = owned->token] { server.run(token); }).detach();
    return *owned.release();
  }();
  return running;
}

// Closes the socket on every way out of `status_of`. Copying is disabled because two owners would
// close the same descriptor twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Sends one GET over a plain loopback socket (so the Host header is exactly `host`, or absent
// when empty) and answers the status code of the reply, or -1.
int status_of(std::uint16_t port, const std::string& host, const std::string& path) {
  // A failed `socket` gives -1, which makes `connect` fail below, so that case also ends in -1
  // without a check of its own.
  Descriptor socket(::socket(AF_INET, SOCK_STREAM, 0));
  // If the server stays silent for five seconds, `recv` fails and the answer is -1 instead of a
  // test that hangs.
  const timeval timeout{.tv_sec = 5, .tv_usec = 0};
  setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return -1;
  }
  std::string request = "GET " + path + " HTTP/1.1\r\n";
  if (!host.empty()) request += "Host: " + host + "\r\n";
  request += "Connection: close\r\n\r\n";
  // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise SIGPIPE
  // would end the whole test process.
  if (send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return -1;
  }
  std::string reply;
  char buffer[512];
  // The status line may arrive in pieces, so reading goes on until its line end. A connection
  // closed before that gives 0 from `recv` and counts as no answer.
  while (reply.find("\r\n") == std::string::npos) {
    const auto received = recv(socket.get(), buffer, sizeof buffer, 0);
    if (received <= 0) return -1;
    reply.append(buffer, static_cast<std::size_t>(received));
  }
  int status = -1;
  std::sscanf(reply.c_str(), "HTTP/1.1 %d", &status);
  return status;
}

TEST(MediaServer, AnswersOnlyItsHostAndToken) {
  auto& running = running_server();
  const auto port = running.server.port();
  ASSERT_NE(port, 0);
  const auto p = std::to_string(port);
  const auto& token = running.token;
  auto upper = token;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // 403 means stopped at the check, 404 means let through. The host must match with its port and
  // nothing after it, and the token must be a whole path segment followed by a slash: a mere
  // prefix comparison would let the token plus "x/y" pass.
  const struct {
    std::string host;
    std::string path;
    int status;
  } cases[] = {
      // No route serves files yet: an accepted request ends in 404.
      {"127.0.0.1:" + p, "/" + token + "/x", 404},
      {"localhost:" + p, "/" + token + "/dossier/film.mp4", 404},
      {"example.invalid:" + p, "/" + token + "/x", 403},
      {"127.0.0.1", "/" + token + "/x", 403},
      {"127.0.0.1:" + std::to_string(port + 1), "/" + token + "/x", 403},
      {"127.0.0.1:" + p + ".evil.invalid", "/" + token + "/x", 403},
      {"", "/" + token + "/x", 403},
      {"127.0.0.1:" + p, "/" + velmiran::new_media_server_token() + "/x", 403},
      {"127.0.0.1:" + p, "/" + upper + "/x", 403},
      {"127.0.0.1:" + p, "/" + token, 403},
      {"127.0.0.1:" + p, "/" + token + "x/y", 403},
      {"127.0.0.1:" + p, "/", 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_of(port, c.host, c.path), c.status) << "Host '" << c.host << "' " << c.path;
  }
}

// The listening socket is bound to the loopback address only (read from the kernel's table,
// without sending anything to another address).
TEST(MediaServer, ListensOnLoopbackOnly) {
  const auto port = running_server().server.port();
  // The kernel's table prints ports as four upper-case hex digits, so port 43127 would be looked
  // up as ":A877".
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::set<std::string> listening;
  while (std::getline(table, line)) {
    char local[64];
    unsigned state = 0;
    // The suppressed fields do not count, so 2 means that both the local address and the state
    // were read; the heading line fails at the first number. State 0A is LISTEN, which leaves out
    // the connections made by the other test.
    if (std::sscanf(line.c_str(), "%*d: %63s %*s %X", local, &state) == 2 && state == 0x0A &&
        std::string(local).ends_with(wanted)) {
      listening.insert(local);
    }
  }
  EXPECT_EQ(listening, std::set<std::string>{std::string("0100007F") + wanted});
}

}  // namespace
