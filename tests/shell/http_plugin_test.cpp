/*
 * Drives the HTTP plug-in through a harness against real servers on loopback ports, so the tests
 * see what was answered and also what reached the network. A request passes through `fetch`, which
 * yields an id, then `fetch_send`, which yields the response head with an id for its body, then
 * `fetch_read_body`, which yields the body as base64. The fixture runs three servers, two inside
 * the allowed scope and one outside it. Many handlers record what they receive, and the tests
 * compare that log with the redirects and refusals they expect.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/plugin_harness.hpp"
#include "shell/plugins/http.hpp"

namespace {

using shell::Json;
using testing_support::PluginHarness;

// An HTTP server on 127.0.0.1 and a free port, for the life of the test.
class LocalServer {
 public:
  // The port is bound before the thread starts, so `port_` is set once and `url` can read it
  // without a lock. The constructor returns only when the server is running, so a test can connect
  // at once and the destructor has a running server to stop.
  LocalServer() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stopping makes `listen_after_bind` return, which lets the join finish. The join must come
  // before the members go, because handlers may still use the mutex and the list, and destroying a
  // joinable thread ends the process.
  ~LocalServer() {
    server.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // The requests this server received: "<method> <path>".
  std::vector<std::string> received() {
    // Handlers append on the server's threads while the test reads, so the caller gets a copy made
    // under the lock.
    std::lock_guard lock(mutex_);
    return received_;
  }
  void record(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    received_.push_back(request.method + " " + request.path);
  }

  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> received_;
};

// The length comes back separately because the decoded bytes may contain zeros, which would cut a
// plain C string short. GLib allocates the buffer, so `g_free` releases it.
std::string decoded_base64(const Json& text) {
  gsize size = 0;
  std::unique_ptr<guchar, decltype(&g_free)> bytes(
      g_base64_decode(text.get<std::string>().c_str(), &size), &g_free);
  return std::string(reinterpret_cast<const char*>(bytes.get()), size);
}

// Builds the arguments of `fetch`. Members of `extra` replace the defaults of the same name as a
// whole: passing `headers` swaps out the empty array rather than adding to it.
Json config(const std::string& method, const std::string& url, Json extra = Json::object()) {
  Json client = {{"method", method}, {"url", url}, {"headers", Json::array()}, {"data", nullptr}};
  client.update(extra);
  return {{"clientConfig", client}};
}

class HttpPlugin : public ::testing::Test {
 protected:
  // The allow list needs the servers' ports, so `http_` is declared after the servers and built
  // last. `refused_` is left out of the list on purpose. Routes are added while the servers
  // already listen, which works because no request is sent before the test body runs.
  HttpPlugin()
      : http_(shell::make_http_plugin(Json{{"allow", {allowed_.url("/**"), other_.url("/**")}}})) {
    allowed_.server.Get("/hello",
                        [this](const httplib::Request& request, httplib::Response& response) {
                          allowed_.record(request);
                          response.set_header("X-Film", "Le Mépris");
                          response.set_content("bonjour", "text/plain");
                        });
    allowed_.server.Post(
        "/echo", [this](const httplib::Request& request, httplib::Response& response) {
          allowed_.record(request);
          response.status = 201;
          response.set_content(Json{{"body", request.body},
                                    {"type", request.get_header_value("Content-Type")},
                                    {"auth", request.get_header_value("Authorization")}}
                                   .dump(),
                               "application/json");
        });
    allowed_.server.Get("/bytes", [](const httplib::Request&, httplib::Response& response) {
      // The explicit length keeps the leading zero byte, which would otherwise end the string at
      // once.
      response.set_content(std::string("\x00\xff\x10", 3), "application/octet-stream");
    });
    // Each handler captures its own copy of `target`, since the list exists only during the loop.
    // The bare `hello` has no scheme or slash, so it must be resolved against `/relative`, giving
    // `/hello`.
    for (const auto& [path, target] : {std::pair{"/to-hello", allowed_.url("/hello")},
                                       std::pair{"/to-refused", refused_.url("/secret")},
                                       std::pair{"/relative", std::string("hello")},
                                       std::pair{"/loop", allowed_.url("/loop")}}) {
      allowed_.server.Get(
          path, [this, target](const httplib::Request& request, httplib::Response& response) {
            allowed_.record(request);
            response.set_redirect(target, 302);
          });
    }
    allowed_.server.Post("/see-other",
                         [this](const httplib::Request& request, httplib::Response& response) {
                           allowed_.record(request);
                           response.set_redirect(allowed_.url("/hello"), 303);
                         });
    allowed_.server.Post("/keep",
                         [this](const httplib::Request& request, httplib::Response& response) {
                           allowed_.record(request);
                           // The other server differs by port, so this redirect stays in scope but
                           // changes origin.
                           response.set_redirect(other_.url("/echo"), 307);
                         });
    other_.server.Post("/echo", [this](const httplib::Request& request,
                                       httplib::Response& response) {
      other_.record(request);
      response.set_content(
          Json{{"body", request.body}, {"auth", request.get_header_value("Authorization")}}.dump(),
          "application/json");
    });
    refused_.server.Get("/secret", [this](const httplib::Request& request, httplib::Response&) {
      refused_.record(request);
    });
  }

  // fetch, then fetch_send: the response head, or the refusal of either step.
  testing_support::PluginAnswer send(const Json& args) {
    // This id names the pending request. The head returned by `fetch_send` carries its own `rid`,
    // which is the one to use for reading the body.
    const auto rid = http_.call("fetch", args);
    if (!rid.ok) return rid;
    return http_.call("fetch_send", {{"rid", rid.value}});
  }

  LocalServer allowed_;
  LocalServer other_;
  LocalServer refused_;
  PluginHarness http_;
};

TEST_F(HttpPlugin, AnswersStatusHeadersAndTheWholeBody) {
  const auto head = send(config("GET", allowed_.url("/hello")));
  ASSERT_TRUE(head.ok) << head.value.dump();
  EXPECT_EQ(head.value["status"], 200);
  EXPECT_EQ(head.value["statusText"], "OK");
  EXPECT_EQ(head.value["url"], allowed_.url("/hello"));
  const auto& headers = head.value["headers"];
  // Headers arrive as an array of [name, value] pairs, so the search is for a whole pair. The
  // non-ASCII value must come through as the same UTF-8 text.
  EXPECT_NE(std::find(headers.begin(), headers.end(), Json::array({"X-Film", "Le Mépris"})),
            headers.end())
      << headers.dump();
  const auto rid = head.value["rid"];
  EXPECT_EQ(decoded_base64(http_.value("fetch_read_body", {{"rid", rid}})), "bonjour");
  EXPECT_EQ(http_.refusal("fetch_read_body", {{"rid", rid}}), "unknown resource id " + rid.dump())
      << "a body is read once";

  // Bytes that are not valid text, including a zero, must survive the base64 trip unchanged.
  const auto bytes = send(config("GET", allowed_.url("/bytes")));
  EXPECT_EQ(decoded_base64(http_.value("fetch_read_body", {{"rid", bytes.value["rid"]}})),
            std::string("\x00\xff\x10", 3));
}

TEST_F(HttpPlugin, SendsTheMethodHeadersAndBody) {
  // `data` is an array of byte values: 97, 59, 98 is `a;b`.
  const auto head =
      send(config("POST", allowed_.url("/echo"),
                  {{"headers", Json::array({Json::array({"Content-Type", "text/csv"}),
                                            Json::array({"Authorization", "Bearer t"})})},
                   {"data", {97, 59, 98}}}));
  ASSERT_TRUE(head.ok) << head.value.dump();
  EXPECT_EQ(head.value["status"], 201);
  const auto echo =
      Json::parse(decoded_base64(http_.value("fetch_read_body", {{"rid", head.value["rid"]}})));
  // The extra parentheses stop the macro from splitting the braced list at its commas.
  EXPECT_EQ(echo, (Json{{"body", "a;b"}, {"type", "text/csv"}, {"auth", "Bearer t"}}));

  // Here `data` stays null and no header is given, so the server must see an empty body. A missing
  // header reads as an empty string on the server side.
  const auto empty = send(config("POST", allowed_.url("/echo")));
  const auto no_body =
      Json::parse(decoded_base64(http_.value("fetch_read_body", {{"rid", empty.value["rid"]}})));
  EXPECT_EQ(no_body["body"], "");
  EXPECT_EQ(no_body["type"], "") << "no form type is made up for the page";
}

TEST_F(HttpPlugin, FollowsRedirectsWithinTheScope) {
  const auto head = send(config("GET", allowed_.url("/to-hello")));
  ASSERT_TRUE(head.ok) << head.value.dump();
  EXPECT_EQ(head.value["status"], 200);
  // The head reports the address that finally answered, not the one first asked for.
  EXPECT_EQ(head.value["url"], allowed_.url("/hello"));

  const auto relative = send(config("GET", allowed_.url("/relative")));
  EXPECT_EQ(relative.value["url"], allowed_.url("/hello"));

  // A limit of 0 hands the redirect itself to the caller as a normal 302 answer. A positive limit
  // that runs out, as in the loop below, is an error instead.
  const auto manual = send(config("GET", allowed_.url("/to-hello"), {{"maxRedirections", 0}}));
  EXPECT_EQ(manual.value["status"], 302);
  EXPECT_EQ(manual.value["url"], allowed_.url("/to-hello"));

  EXPECT_EQ(send(config("GET", allowed_.url("/loop"), {{"maxRedirections", 3}})).value,
            "too many redirects");
  EXPECT_EQ(allowed_.received().size(), 9u) << "2 + 2 + 1 requests, then the first of the loop "
                                               "and its 3 redirects";
}

TEST_F(HttpPlugin, ARedirectIsRepeatedAsBrowsersDo) {
  // After a 303 the POST is followed by a GET, and the log shows both steps in order.
  const auto see_other = send(config("POST", allowed_.url("/see-other"), {{"data", {1}}}));
  EXPECT_EQ(see_other.value["status"], 200);
  EXPECT_EQ(allowed_.received(), (std::vector<std::string>{"POST /see-other", "GET /hello"}));

  // The byte 120 is `x`. The second server echoes what arrives after the 307, so one answer shows
  // both that the body was sent again and that the Authorization header was dropped on the way to
  // another port.
  const auto kept =
      send(config("POST", allowed_.url("/keep"),
                  {{"headers", Json::array({Json::array({"Authorization", "Bearer secret"})})},
                   {"data", {120}}}));
  ASSERT_TRUE(kept.ok) << kept.value.dump();
  const auto echo =
      Json::parse(decoded_base64(http_.value("fetch_read_body", {{"rid", kept.value["rid"]}})));
  EXPECT_EQ(echo["body"], "x") << "307 keeps the method and body";
  EXPECT_EQ(echo["auth"], "") << "credentials stay with their origin";
}

TEST_F(HttpPlugin, RefusesEveryUrlAndRedirectOutsideTheScope) {
  // The first refusal comes from `fetch_send`, after the allowed server has answered with its
  // redirect. The second comes from `fetch` itself. Both name the refused address, so the
  // redirect's message shows the target and not the starting URL.
  EXPECT_EQ(send(config("GET", allowed_.url("/to-refused"))).value,
            "url not allowed on the configured scope: " + refused_.url("/secret"));
  EXPECT_EQ(http_.refusal("fetch", config("GET", refused_.url("/secret"))),
            "url not allowed on the configured scope: " + refused_.url("/secret"));
  // An empty log shows that the target was checked before a request was sent to it.
  EXPECT_TRUE(refused_.received().empty());
}

TEST_F(HttpPlugin, RefusesMalformedRequests) {
  // Each case must fail in `fetch`, before there is an id to send. Line breaks in a method or
  // header value would otherwise end the line and start a new one in the request; the header's
  // refusal names the header but not its value.
  const struct {
    Json args;
    std::string refusal;
  } cases[] = {
      {config("GET", "not a url"), "invalid url not a url: Bad scheme"},
      {config("GET\r\nX", allowed_.url("/hello")), "invalid method: GET\r\nX"},
      {config("GET", allowed_.url("/hello"),
              {{"headers", Json::array({Json::array({"X-A", "1\r\nX-B: 2"})})}}),
       "invalid header: X-A"},
      {config("GET", allowed_.url("/hello"), {{"headers", Json::array({Json::array({"X-A"})})}}),
       "invalid args for command `http.fetch`: invalid type: sequence, expected a [name, value] "
       "pair"},
      {Json::object(), "invalid args for command `http.fetch`: missing field `clientConfig`"},
  };
  for (const auto& c : cases) EXPECT_EQ(http_.refusal("fetch", c.args), c.refusal) << c.args.dump();
  EXPECT_EQ(http_.refusal("fetch_send", {{"rid", 999}}), "unknown resource id 999");
}

TEST_F(HttpPlugin, CancellingEndsARequestInFlight) {
  // The handler waits on this promise, so the response cannot arrive before the test cancels. The
  // 10-second limit keeps a failed test from hanging for good.
  std::promise<void> release;
  auto released = release.get_future().share();
  allowed_.server.Get("/slow", [released](const httplib::Request&, httplib::Response& response) {
    released.wait_for(std::chrono::seconds(10));
    response.set_content("late", "text/plain");
  });
  const auto rid = http_.value("fetch", config("GET", allowed_.url("/slow")));
  // `fetch_send` does not return until there is an answer, so it runs on another thread while this
  // one cancels.
  auto sent = std::async(std::launch::async, [&] {
    return http_.call("fetch_send", {{"rid", rid}});
  });
  // Gives the request time to reach the server, so that the cancel meets a request in flight.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(http_.value("fetch_cancel", {{"rid", rid}}), nullptr);
  // The answer is collected before the handler is released, so it has to come from the cancel.
  // Without one, the handler would time out and the call would succeed with a 200.
  const auto answer = sent.get();
  // Frees the waiting handler; otherwise stopping the server would have to wait out the rest of
  // its 10 seconds.
  release.set_value();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "Request cancelled");
}

// With the application's own scope, plain-http loopback addresses other than the two
// development servers are refused before any connection.
TEST(HttpPluginDefaultScope, RefusesLoopbackOutsideTheDevelopmentPorts) {
  LocalServer server;
  PluginHarness http(shell::make_http_plugin());
  EXPECT_EQ(http.refusal("fetch", config("GET", server.url("/"))),
            "url not allowed on the configured scope: " + server.url("/"));
  // A numeric id from `fetch` is enough to show that the scope accepts the address. No
  // `fetch_send` follows, so nothing needs to answer there.
  EXPECT_TRUE(http.value("fetch", config("GET", "https://cloud.example.com/api")).is_number());
  EXPECT_TRUE(http.value("fetch", config("GET", "http://localhost:1420/index.html")).is_number());
  EXPECT_TRUE(server.received().empty());
}

}  // namespace

namespace {

// An origin added at run time (the configured cloud service) is reachable on top of the
// application's scope, and only that origin: another port of the same host stays refused.
TEST(HttpPluginDefaultScope, ReachesAnOriginAllowedAtRunTime) {
  LocalServer cloud;
  LocalServer other;
  // With no scope given, the application's own stays in force and the listed origin is added to
  // it. The checks below cover the three sides: the added origin, its neighbour on another port,
  // and an address from the application's scope.
  PluginHarness http(shell::make_http_plugin(std::nullopt, {cloud.url("/**")}));
  EXPECT_TRUE(http.value("fetch", config("GET", cloud.url("/api/v1/projects"))).is_number());
  EXPECT_EQ(http.refusal("fetch", config("GET", other.url("/"))),
            "url not allowed on the configured scope: " + other.url("/"));
  EXPECT_TRUE(http.value("fetch", config("GET", "https://cloud.example.com/api")).is_number());
}

}  // namespace
