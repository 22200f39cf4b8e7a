#include "browser_bridge.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/context.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A bridge with a main loop of its own thread; "stall" is never answered, "known" at once.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest()
      : context_(shell::build_context(shell::embedded_context_json(),
                                      shell::embedded_capability_json(), shell::embedded_ui())),
        router_(key, context_.capability) {
    router_.set_app_handler([this](shell::Invoke& invoke) {
      if (invoke.command == "stall") {
        stalled_.push_back(invoke.reply);  // held: never answered while the test runs
        return true;
      }
      if (invoke.command != "known") return false;
      invoke.reply->resolve("handled");
      return true;
    });
    loop_ = std::thread([this] {
      g_main_context_acquire(nullptr);
      while (running_) g_main_context_iteration(nullptr, TRUE);
      g_main_context_release(nullptr);
    });
    base_ = bridge_.start();
    const auto port_start = base_.find(':', 7) + 1;
    port_ = std::stoi(base_.substr(port_start));
    path_ = base_.substr(base_.find('/', port_start));
  }
  ~BridgeTest() override {
    running_ = false;
    g_main_context_wakeup(nullptr);
    loop_.join();
  }

  // Connects to the bridge; -1 when it cannot.
  int connect_to_bridge() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    timeval timeout{.tv_sec = 30, .tv_usec = 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
  }

  // Sends `head` (and an empty JSON body) and answers the response's status line and body.
  std::string exchange(const std::string& head) const {
    const int fd = connect_to_bridge();
    const auto request = head + "Content-Type: application/json\r\nContent-Length: 2\r\n" +
                         "Connection: close\r\n\r\n{}";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      response.append(buffer, got);
    ::close(fd);
    const auto line_end = response.find("\r\n");
    const auto body = response.find("\r\n\r\n");
    return response.substr(0, line_end) +
           (body == std::string::npos ? "" : " " + response.substr(body + 4));
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  std::string post(const std::string& command, const std::string& extra_headers = "") const {
    return exchange("POST " + path_ + "ipc/" + command + " HTTP/1.1\r\n" +
                    (extra_headers.empty() ? "Host: " + host() + "\r\n" : extra_headers) +
                    "Velmiran-Window: main\r\n");
  }

  shell::AppContext context_;
  shell::IpcRouter router_;
  std::vector<std::shared_ptr<shell::Reply>> stalled_;  // main thread only
  std::atomic<bool> running_{true};
  std::thread loop_;
  shell::BrowserBridge bridge_{context_, router_, 1s};
  std::string base_;
  std::string path_;
  int port_ = 0;
};

TEST_F(BridgeTest, TheHostMustNameTheBridgeOnceAndExactly) {
  ASSERT_EQ(post("known"), "HTTP/1.1 200 OK \"handled\"");
  const std::string refused = "HTTP/1.1 403 Forbidden forbidden host";
  const std::string cases[] = {
      "",                                                      // no Host at all
      "Host: \r\n",                                            // empty
      "Host: evil.example:" + std::to_string(port_) + "\r\n",  // another name
      "Host: " + host() + "\r\nHost: " + host() + "\r\n",      // repeated
      "Host: " + host() + "x\r\n",
  };
  for (const auto& headers : cases) {
    EXPECT_EQ(post("known", headers.empty() ? "X-None: 1\r\n" : headers), refused) << headers;
  }
}

// Loopback needs no compression: a client that accepts brotli and gzip gets the answers and the
// pages as they are (compressing the workspace's code took seconds).
TEST_F(BridgeTest, AnswersAndPagesAreSentUncompressed) {
  const auto accepts = "Host: " + host() + "\r\nAccept-Encoding: br, gzip\r\n";
  EXPECT_EQ(post("known", accepts), "HTTP/1.1 200 OK \"handled\"");
  const auto cookie = "Cookie: velmiran_bridge_" + std::to_string(port_) + "=" +
                      path_.substr(1, path_.size() - 2) + "\r\n";
  const auto page = exchange("GET / HTTP/1.1\r\n" + accepts + cookie);
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK ")) << page.substr(0, 200);
  EXPECT_NE(page.find("<head"), std::string::npos) << page.substr(0, 200);
}

// A handler that never answers gives its request a 504 at the deadline, and many of them leave
// the bridge answering the next request at once.
TEST_F(BridgeTest, EveryRequestHasADeadline) {
  const auto started = Clock::now();
  EXPECT_EQ(post("stall").substr(0, 21), "HTTP/1.1 504 Gateway ");
  EXPECT_LT(Clock::now() - started, 3s);

  std::vector<std::future<std::string>> stalls;
  for (int i = 0; i < 24; ++i)
    stalls.push_back(std::async(std::launch::async, [this] { return post("stall"); }));
  std::this_thread::sleep_for(200ms);
  const auto next = Clock::now();
  EXPECT_EQ(post("known"), "HTTP/1.1 200 OK \"handled\"");
  EXPECT_LT(Clock::now() - next, 3s);
  for (auto& stall : stalls) EXPECT_NE(stall.get().find(" 504 "), std::string::npos);
}

// Clients that send a head a byte at a time, or connect and send nothing, hold no thread a real
// call needs: it is answered at once, again and again, while they go on.
TEST_F(BridgeTest, ClientsThatTrickleOrIdleLeaveRealCallsAnswered) {
  const auto head = "POST " + path_ + "ipc/known HTTP/1.1\r\nHost: " + host() + "\r\n";
  std::vector<int> trickling;
  for (int i = 0; i < 40; ++i) trickling.push_back(connect_to_bridge());
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(connect_to_bridge());
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (std::size_t sent = 0; !done; ++sent) {
      for (const int fd : trickling) ::send(fd, &head[sent % head.size()], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(200ms);
    }
  });
  std::this_thread::sleep_for(500ms);  // the load is in place
  for (int call = 0; call < 5; ++call) {
    const auto started = Clock::now();
    EXPECT_EQ(post("known"), "HTTP/1.1 200 OK \"handled\"");
    EXPECT_LT(Clock::now() - started, 2s) << "call " << call;
  }
  done = true;
  trickle.join();
  for (const int fd : trickling) ::close(fd);
  for (const int fd : idle) ::close(fd);
}

// Open event streams keep their threads, yet requests are still served, and the oldest stream
// ends when too many are open.
TEST_F(BridgeTest, EventStreamsDoNotTakeTheRequestThreads) {
  std::vector<int> streams;
  for (int i = 0; i < 16; ++i) {
    const int fd = connect_to_bridge();
    const auto request = "GET " + path_ + "events HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    streams.push_back(fd);
  }
  std::this_thread::sleep_for(300ms);
  const auto started = Clock::now();
  EXPECT_EQ(post("known"), "HTTP/1.1 200 OK \"handled\"");
  EXPECT_LT(Clock::now() - started, 2s);
  // The first stream was ended: its connection reaches its end.
  char buffer[4096];
  ssize_t got = 0;
  std::string first;
  while ((got = ::recv(streams.front(), buffer, sizeof buffer, 0)) > 0) first.append(buffer, got);
  EXPECT_EQ(got, 0) << "the oldest stream is closed";
  for (const int fd : streams) ::close(fd);
}

}  // namespace
