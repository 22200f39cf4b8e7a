// Plain requests through libcurl, against the TLS stand-in and a plain loopback server.

#include "platform/http_request.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "platform/download_origin.hpp"
#include "support/update_host.hpp"

namespace velmiran {
namespace {

// Sends three requests: an https address redirected to clear text, one redirected within the same
// https host, and a direct clear one. The second shows that redirects as such are followed, the
// third that the plain server can be reached.
TEST(HttpRequest, WhatBeganOverHttpsIsNeverRedirectedToClearText) {
  testing_support::UpdateHost host;
  override_download_host({host.origin(), host.ca_file().string()});
  httplib::Server plain;
  // Atomic because the handler runs on a thread of the server.
  std::atomic<int> reached{0};
  plain.Get("/manifest.json", [&](const httplib::Request&, httplib::Response& response) {
    ++reached;
    response.set_content(R"({"forged":true})", "application/json");
  });
  // The port is taken before the thread starts, so the address can be built without waiting for
  // it.
  const int port = plain.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { plain.listen_after_bind(); });
  const auto plain_url = "http://127.0.0.1:" + std::to_string(port) + "/manifest.json";

  host.serve("/downgraded.json", {{"status", 302}, {"location", plain_url}, {"body", ""}});
  host.serve("/moved.json", {{"status", 302}, {"location", "/manifest.json"}, {"body", ""}});
  host.serve_text("/manifest.json", R"({"genuine":true})");
  const auto downgraded = platform::send_http({.url = host.origin() + "/downgraded.json"});
  const auto moved = platform::send_http({.url = host.origin() + "/moved.json"});
  // The query leaves the path unchanged, so the same handler counts this request.
  const auto in_clear = platform::send_http({.url = plain_url + "?direct"});
  // All of this comes before the checks: a failed ASSERT leaves the test, and destroying a thread
  // that is still joinable ends the program.
  plain.stop();
  serving.join();
  override_download_host({});

  // An error and an unfollowed 302 both pass; only a 200 would mean the redirect was followed.
  EXPECT_FALSE(downgraded.ok() && downgraded.value().status == 200);
  ASSERT_TRUE(moved.ok()) << moved.error().value;
  EXPECT_EQ(moved.value().body, R"({"genuine":true})");
  // A plain address is still served as such; only the redirect from https was refused.
  ASSERT_TRUE(in_clear.ok());
  // The direct request alone makes 1; a followed downgrade would make 2.
  EXPECT_EQ(reached.load(), 1);
}

// The case of the scheme doesn't matter, but "://" must follow it whole.
TEST(HttpRequest, HttpsAddresses) {
  for (const auto* url : {"https://a.example/x", "HTTPS://a.example", "Https://x"}) {
    EXPECT_TRUE(platform::is_https_url(url)) << url;
  }
  for (const auto* url : {"http://a.example", "https:/a", "ftp://a", "", "https"}) {
    EXPECT_FALSE(platform::is_https_url(url)) << url;
  }
}

TEST(HttpRequest, StatusWithItsReasonPhrase) {
  // 599 shows what a number without a known phrase gives.
  const std::pair<long, std::string> cases[] = {
      {200, "200 OK"},
      {404, "404 Not Found"},
      {413, "413 Content Too Large"},
      {422, "422 Unprocessable Content"},
      {503, "503 Service Unavailable"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(platform::status_with_reason(status), text);
}

}  // namespace
}  // namespace velmiran
