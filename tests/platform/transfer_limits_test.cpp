// No host holds a request for ever: against hosts on loopback that accept and never answer,
// answer a head and then stall, or never accept, each request fails within its limits with the
// user's reason.

#include "platform/transfer_limits.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_request.hpp"
#include "updater/http.hpp"

namespace velmiran {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A host on loopback that never finishes an answer. `head` is what it writes once the request
// has come (nothing: it stays silent). With `accepting` false it never accepts: its one-place
// queue is taken first, so a new connection gets no answer to its SYN.
class StallingHost {
 public:
  StallingHost(std::string head, bool accepting = true) : head_(std::move(head)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 0), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    if (!accepting) {
      filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      return;
    }
    serving_ = std::thread([this] { serve(); });
  }

  ~StallingHost() { close_all(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/feed.json"; }

  // Ends every connection: a request still waiting then fails at once, so a test without
  // limits ends instead of hanging.
  void close_all() {
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (serving_.joinable()) serving_.join();
    std::lock_guard lock(mutex_);
    for (const int fd : {listener_, filler_}) {
      if (fd >= 0) ::close(fd);
    }
    for (const int fd : peers_) ::close(fd);
    peers_.clear();
    listener_ = filler_ = -1;
  }

 private:
  void serve() {
    for (;;) {
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) return;
      std::lock_guard lock(mutex_);
      peers_.push_back(peer);
      if (head_.empty()) continue;
      char request[4096];
      if (::read(peer, request, sizeof request) > 0) {
        EXPECT_EQ(::write(peer, head_.data(), head_.size()), static_cast<ssize_t>(head_.size()));
      }
    }
  }

  std::string head_;
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
  std::thread serving_;
  std::mutex mutex_;
  std::vector<int> peers_;
};

constexpr auto head_then_stall = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nle début";

struct StallCase {
  const char* what;
  std::string head;
  bool accepting;
  platform::TransferLimits limits;
  std::string reason;
};

const platform::TransferLimits short_limits{.connect = 1s, .stall = 1s};

std::vector<StallCase> stall_cases() {
  return {
      {"silent", "", true, short_limits, "le serveur n'a rien envoyé pendant 1 s"},
      // A few bytes then nothing: below 1 KiB/s for 1 s (libcurl's speed is an average over the
      // last seconds, so with a floor of 1 byte the end would come seconds later).
      {"head then stall",
       head_then_stall,
       true,
       {.connect = 1s, .stall = 1s, .stall_bytes = 1024},
       "le serveur a envoyé moins de 1024 octets par seconde pendant 1 s"},
      {"never accepts", "", false, short_limits, "pas de connexion au serveur en 1 s"},
      {"whole request",
       head_then_stall,
       true,
       {.connect = 5s, .stall = 5s, .whole = std::chrono::milliseconds(1000)},
       "pas de réponse complète en 1 s"},
  };
}

// Runs `request` in the background; past `wait`, the host closes every connection so that a
// request without limits still ends (and fails the test).
template <typename Request>
auto within(StallingHost& host, std::chrono::seconds wait, Request request) {
  auto answer = std::async(std::launch::async, request);
  const bool in_time = answer.wait_for(wait) == std::future_status::ready;
  if (!in_time) host.close_all();
  EXPECT_TRUE(in_time) << "still waiting after " << wait.count() << " s";
  return answer.get();
}

TEST(TransferLimits, PlainRequestsFailWithinTheirLimitsInTheUsersWords) {
  for (const auto& stall : stall_cases()) {
    StallingHost host(stall.head, stall.accepting);
    const auto started = Clock::now();
    const auto answer = within(host, 6s, [&] {
      return platform::send_http(
          {.url = host.url(), .time_limit = stall.limits.whole, .limits = stall.limits});
    });
    EXPECT_LT(Clock::now() - started, 4s) << stall.what;
    ASSERT_FALSE(answer.ok()) << stall.what;
    EXPECT_EQ(answer.error().value, "Requête vers " + host.url() + " impossible : " + stall.reason)
        << stall.what;
  }
}

TEST(TransferLimits, UpdaterRequestsFailWithinTheirLimitsInTheUsersWords) {
  for (const auto& stall : stall_cases()) {
    if (stall.limits.whole.count() > 0) continue;  // the updater has no whole-request limit
    StallingHost host(stall.head, stall.accepting);
    UpdaterHttp http;
    http.limits = stall.limits;
    std::string stop_text;
    const auto started = Clock::now();
    const auto answer = within(
        host, 6s, [&] { return http_get(host.url(), "application/json", http, {}, stop_text); });
    EXPECT_LT(Clock::now() - started, 4s) << stall.what;
    ASSERT_FALSE(answer.ok()) << stall.what;
    EXPECT_EQ(answer.error().value, "Requête vers " + host.url() + " impossible : " + stall.reason)
        << stall.what;
  }
}

}  // namespace
}  // namespace velmiran
