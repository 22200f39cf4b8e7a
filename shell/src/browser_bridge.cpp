#include "browser_bridge.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "pages.hpp"
#include "shell/http_server.hpp"
#include "shell/main_loop.hpp"

namespace shell {
namespace {

struct StreamedEvent {
  std::string name;
  std::string payload_json;
  std::optional<std::string> target;
};

// One browser page's event stream: events queue here until its connection thread sends them.
struct Subscriber {
  std::string window;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<StreamedEvent> queue;
  bool closed = false;  // set to end the stream and give its thread back
};

// Event streams hold their connection's thread for as long as the page lives, so the pool has
// threads for them beyond those of requests, and the oldest stream gives way to a new one. A
// command holds its thread until it is answered; a peer that trickles or idles is ended to make
// room (the shell's loopback server), so slow clients cannot starve a real call.
constexpr std::size_t request_threads = 56;
constexpr std::size_t max_event_streams = 8;
constexpr LoopbackLimits limits{.threads = request_threads + max_event_streams + 8,
                                .connections_per_peer = request_threads + max_event_streams,
                                .head_deadline = std::chrono::seconds(10),
                                .max_body = std::size_t{1} << 30};

// The path of a request target: without its query, percent-decoded.
std::string target_path(std::string_view target) {
  return percent_decode(target.substr(0, target.find('?')));
}

// The value of `name` in the target's query, percent-decoded; nothing when absent.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  auto query = target.substr(question + 1);
  while (!query.empty()) {
    const auto field = query.substr(0, query.find('&'));
    const auto equals = field.find('=');
    if (field.substr(0, equals) == name) {
      return percent_decode(equals == std::string_view::npos ? "" : field.substr(equals + 1));
    }
    if (field.size() == query.size()) break;
    query.remove_prefix(field.size() + 1);
  }
  return std::nullopt;
}

HttpResponse text_response(int status, std::string body, const std::string& mime) {
  auto response = empty_response(status);
  response.set_header("Content-Type", mime);
  response.body = std::move(body);
  return response;
}

std::string window_for_path(std::string_view path) {
  return path.starts_with("/splashscreen") ? "splashscreen" : "main";
}

}  // namespace

struct BrowserBridge::Impl {
  const AppContext& context;
  const IpcRouter& router;
  std::chrono::milliseconds deadline;
  LoopbackHttpServer server{limits};
  std::thread thread;
  std::string token = random_key();
  int port = 0;
  std::mutex subscribers_mutex;
  std::list<std::shared_ptr<Subscriber>> subscribers;

  std::string cookie_name() const { return "velmiran_bridge_" + std::to_string(port); }

  // Exactly one Host header naming this bridge: no empty, padded or repeated one.
  bool host_allowed(const HttpRequest& request) const {
    if (request.header_count("Host") != 1) return false;
    const auto& host = *request.header("Host");
    const auto suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
  }

  bool has_cookie(const HttpRequest& request) const {
    const auto* header = request.header("Cookie");
    const std::string cookies = header ? *header : "";
    const auto wanted = cookie_name() + "=" + token;
    for (std::size_t at = 0; (at = cookies.find(wanted, at)) != std::string::npos;
         at += wanted.size()) {
      const bool starts = at == 0 || cookies[at - 1] == ' ' || cookies[at - 1] == ';';
      const auto end = at + wanted.size();
      if (starts && (end == cookies.size() || cookies[end] == ';')) return true;
    }
    return false;
  }

  static std::string header_or_empty(const HttpRequest& request, std::string_view name) {
    const auto* value = request.header(name);
    return value ? *value : "";
  }

  HttpResponse serve_ipc(const HttpRequest& request, std::string command) {
    IpcRequest ipc{std::move(command), header_or_empty(request, "Content-Type"), router.key(),
                   header_or_empty(request, "Velmiran-Window"), request.body};
    if (ipc.window.empty()) ipc.window = "main";
    // The promise outlives this request: a handler that answers after the deadline finds it.
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answered = answer->get_future();
    auto reply = std::make_shared<Reply>([answer](bool ok, std::string json) {
      answer->set_value({ok, std::move(json)});
    });
    const auto name = ipc.command;
    post_main([this, ipc = std::move(ipc), reply = std::move(reply)]() mutable {
      router.route(std::move(ipc), std::move(reply));
    });
    if (answered.wait_for(deadline) != std::future_status::ready) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
      auto response = text_response(504,
                                    Json("La commande " + name + " n'a pas répondu dans les " +
                                         std::to_string(seconds) + " s.")
                                        .dump(),
                                    "application/json");
      response.set_header("Cache-Control", "no-store");
      return response;
    }
    auto [ok, json] = answered.get();
    auto response = text_response(ok ? 200 : 400, std::move(json), "application/json");
    response.set_header("Cache-Control", "no-store");
    return response;
  }

  HttpResponse serve_events(const HttpRequest& request) {
    auto subscriber = std::make_shared<Subscriber>();
    subscriber->window = query_value(request.target, "window").value_or("main");
    {
      std::lock_guard lock(subscribers_mutex);
      if (subscribers.size() >= max_event_streams) {
        const auto oldest = subscribers.front();
        subscribers.pop_front();
        std::lock_guard queue_lock(oldest->mutex);
        oldest->closed = true;
        oldest->ready.notify_one();
      }
      subscribers.push_back(subscriber);
    }
    auto response = empty_response(200);
    response.set_header("Content-Type", "text/event-stream");
    response.set_header("Cache-Control", "no-store");
    response.stream_until_close = true;
    response.stream = [this, subscriber](const BodyWriter& write) {
      const bool ended = stream_events(*subscriber, write);
      std::lock_guard lock(subscribers_mutex);
      subscribers.remove(subscriber);
      return ended;
    };
    return response;
  }

  // Sends the subscriber's events as they come, a comment line when none came for 15 s, until
  // the stream is closed or the page is gone.
  static bool stream_events(Subscriber& subscriber, const BodyWriter& write) {
    while (true) {
      std::unique_lock lock(subscriber.mutex);
      subscriber.ready.wait_for(lock, std::chrono::seconds(15),
                                [&] { return !subscriber.queue.empty() || subscriber.closed; });
      if (subscriber.closed) return true;
      // A comment line; its exact length matters: a stray byte would prefix the next event's
      // "event:" field and the page would drop that event.
      constexpr std::string_view keep_alive = ": keep-alive\n\n";
      if (subscriber.queue.empty()) {
        lock.unlock();
        if (!write(keep_alive)) return false;
        continue;
      }
      auto event = std::move(subscriber.queue.front());
      subscriber.queue.pop_front();
      lock.unlock();
      if (!write("event: " + event.name + "\ndata: " + event.payload_json + "\n\n")) return false;
    }
  }

  HttpResponse serve_asset(const HttpRequest& request, const std::string& path) {
    if (!has_cookie(request)) return text_response(403, "forbidden", "text/plain");
    const Json runtime_config = {{"label", window_for_path(path)},
                                 {"key", router.key()},
                                 {"ipc", "/" + token + "/ipc/"},
                                 {"events", "/" + token + "/events"}};
    auto page = serve_page(context, path, runtime_script(runtime_config));
    auto response = text_response(page.status, std::move(page.body), page.mime);
    if (!page.csp.empty()) response.set_header("Content-Security-Policy", page.csp);
    response.set_header("Cache-Control", "no-store");
    return response;
  }

  // The single page's router needs its routes at the root: the token becomes a cookie.
  HttpResponse enter(std::string_view rest) const {
    auto response = empty_response(302);
    response.set_header("Set-Cookie",
                        cookie_name() + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    response.set_header("Location", rest.empty() ? "/" : std::string(rest));
    return response;
  }

  HttpResponse answer(const HttpRequest& request) {
    if (!host_allowed(request)) return text_response(403, "forbidden host", "text/plain");
    const auto path = target_path(request.target);
    const auto prefix = "/" + token;
    const bool under_token = path == prefix || path.starts_with(prefix + "/");
    const auto rest = under_token ? path.substr(prefix.size()) : std::string();
    if (under_token && rest.starts_with("/ipc/") && rest.size() > 5) {
      if (request.method != "POST") return text_response(405, "", "text/plain");
      return serve_ipc(request, rest.substr(5));
    }
    if (request.method != "GET" && request.method != "HEAD") {
      return text_response(404, "", "text/plain");
    }
    if (under_token && rest == "/events") return serve_events(request);
    if (under_token) return enter(rest);
    return serve_asset(request, path);
  }
};

BrowserBridge::BrowserBridge(const AppContext& context, const IpcRouter& router,
                             std::chrono::milliseconds deadline)
    : impl_(std::make_unique<Impl>(context, router, deadline)) {}

BrowserBridge::~BrowserBridge() {
  {
    // Open streams end now rather than at their next keep-alive.
    std::lock_guard lock(impl_->subscribers_mutex);
    for (const auto& subscriber : impl_->subscribers) {
      std::lock_guard queue_lock(subscriber->mutex);
      subscriber->closed = true;
      subscriber->ready.notify_one();
    }
  }
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string BrowserBridge::start() {
  impl_->port = impl_->server.port();
  if (impl_->port <= 0) throw std::runtime_error("browser bridge: cannot bind 127.0.0.1");
  impl_->thread = std::thread([impl = impl_.get()] {
    impl->server.serve([impl](const HttpRequest& request) { return impl->answer(request); });
  });
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/" + impl_->token + "/";
}

std::vector<std::string> BrowserBridge::origins() const {
  const auto port = std::to_string(impl_->port);
  return {"http://127.0.0.1:" + port, "http://localhost:" + port};
}

void BrowserBridge::deliver(std::string_view event, const std::string& payload_json,
                            const std::optional<std::string>& target) {
  std::lock_guard lock(impl_->subscribers_mutex);
  for (auto& subscriber : impl_->subscribers) {
    if (target && subscriber->window != *target) continue;
    std::lock_guard queue_lock(subscriber->mutex);
    subscriber->queue.push_back({std::string(event), payload_json, target});
    subscriber->ready.notify_one();
  }
}

}  // namespace shell
