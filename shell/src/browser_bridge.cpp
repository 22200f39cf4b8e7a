#include "browser_bridge.hpp"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "pages.hpp"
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
// threads for them beyond those of requests, and the oldest stream gives way to a new one.
constexpr std::size_t request_threads = 16;
constexpr std::size_t max_event_streams = 8;

std::string window_for_path(std::string_view path) {
  return path.starts_with("/splashscreen") ? "splashscreen" : "main";
}

}  // namespace

struct BrowserBridge::Impl {
  const AppContext& context;
  const IpcRouter& router;
  std::chrono::milliseconds deadline;
  httplib::Server server;
  std::thread thread;
  std::string token = random_key();
  int port = 0;
  std::mutex subscribers_mutex;
  std::list<std::shared_ptr<Subscriber>> subscribers;

  std::string cookie_name() const { return "velmiran_bridge_" + std::to_string(port); }

  // Exactly one Host header naming this bridge: no empty, padded or repeated one.
  bool host_allowed(const httplib::Request& request) const {
    if (request.get_header_value_count("Host") != 1) return false;
    const auto host = request.get_header_value("Host");
    const auto suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
  }

  bool has_cookie(const httplib::Request& request) const {
    const auto cookies = request.get_header_value("Cookie");
    const auto wanted = cookie_name() + "=" + token;
    for (std::size_t at = 0; (at = cookies.find(wanted, at)) != std::string::npos;
         at += wanted.size()) {
      const bool starts = at == 0 || cookies[at - 1] == ' ' || cookies[at - 1] == ';';
      const auto end = at + wanted.size();
      if (starts && (end == cookies.size() || cookies[end] == ';')) return true;
    }
    return false;
  }

  // A body sent as it is, with its length. httplib would otherwise compress it for a client that
  // accepts brotli, at the library's slowest setting: seconds for a megabyte (the workspace's
  // code, a long project's text), where loopback needs no compression at all.
  static void set_plain_content(httplib::Response& response, std::string body,
                                const std::string& mime) {
    if (body.empty()) return response.set_content(std::move(body), mime);
    auto kept = std::make_shared<const std::string>(std::move(body));
    response.set_content_provider(
        kept->size(), mime,
        [kept](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(kept->data() + offset, length);
        });
  }

  void serve_ipc(const httplib::Request& request, httplib::Response& response) {
    IpcRequest ipc{percent_decode(request.matches[1].str()),
                   request.get_header_value("Content-Type"), router.key(),
                   request.get_header_value("Velmiran-Window"), request.body};
    if (ipc.window.empty()) ipc.window = "main";
    // The promise outlives this request: a handler that answers after the deadline finds it.
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answered = answer->get_future();
    auto reply = std::make_shared<Reply>([answer](bool ok, std::string json) {
      answer->set_value({ok, std::move(json)});
    });
    const auto command = ipc.command;
    post_main([this, ipc = std::move(ipc), reply = std::move(reply)]() mutable {
      router.route(std::move(ipc), std::move(reply));
    });
    response.set_header("Cache-Control", "no-store");
    if (answered.wait_for(deadline) != std::future_status::ready) {
      response.status = 504;
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
      return response.set_content(Json("La commande " + command + " n'a pas répondu dans les " +
                                       std::to_string(seconds) + " s.")
                                      .dump(),
                                  "application/json");
    }
    auto [ok, json] = answered.get();
    response.status = ok ? 200 : 400;
    set_plain_content(response, std::move(json), "application/json");
  }

  void serve_events(const httplib::Request& request, httplib::Response& response) {
    auto subscriber = std::make_shared<Subscriber>();
    subscriber->window = request.has_param("window") ? request.get_param_value("window") : "main";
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
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [subscriber](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(subscriber->mutex);
          subscriber->ready.wait_for(lock, std::chrono::seconds(15), [&] {
            return !subscriber->queue.empty() || subscriber->closed;
          });
          if (subscriber->closed) return false;
          // A comment line; its exact length matters: a stray byte would prefix the next event's
          // "event:" field and the page would drop that event.
          constexpr std::string_view keep_alive = ": keep-alive\n\n";
          if (subscriber->queue.empty()) return sink.write(keep_alive.data(), keep_alive.size());
          auto event = std::move(subscriber->queue.front());
          subscriber->queue.pop_front();
          lock.unlock();
          const auto frame = "event: " + event.name + "\ndata: " + event.payload_json + "\n\n";
          return sink.write(frame.data(), frame.size());
        },
        [this, subscriber](bool) {
          std::lock_guard lock(subscribers_mutex);
          subscribers.remove(subscriber);
        });
  }

  void serve_asset(const httplib::Request& request, httplib::Response& response) {
    if (!has_cookie(request)) {
      response.status = 403;
      return response.set_content("forbidden", "text/plain");
    }
    const Json runtime_config = {{"label", window_for_path(request.path)},
                                 {"key", router.key()},
                                 {"ipc", "/" + token + "/ipc/"},
                                 {"events", "/" + token + "/events"}};
    auto page = serve_page(context, request.path, runtime_script(runtime_config));
    response.status = page.status;
    if (!page.csp.empty()) response.set_header("Content-Security-Policy", page.csp);
    response.set_header("Cache-Control", "no-store");
    set_plain_content(response, std::move(page.body), page.mime);
  }

  void routes() {
    server.set_payload_max_length(std::size_t{1} << 30);
    server.set_tcp_nodelay(true);
    // httplib owns the queue it is handed and deletes it when it stops.
    server.new_task_queue = [] {
      return std::make_unique<httplib::ThreadPool>(request_threads + max_event_streams).release();
    };
    server.set_pre_routing_handler([this](const auto& request, auto& response) {
      if (host_allowed(request)) return httplib::Server::HandlerResponse::Unhandled;
      response.status = 403;
      response.set_content("forbidden host", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });
    const auto prefix = "/" + token;
    server.Post(prefix + "/ipc/(.+)", [this](const auto& rq, auto& rs) { serve_ipc(rq, rs); });
    server.Get(prefix + "/events", [this](const auto& rq, auto& rs) { serve_events(rq, rs); });
    // The single page's router needs its routes at the root: the token becomes a cookie.
    server.Get(
        prefix + "(/.*)?", [this](const httplib::Request& request, httplib::Response& response) {
          response.set_header("Set-Cookie",
                              cookie_name() + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
          const auto rest = request.matches[1].str();
          response.set_redirect(rest.empty() ? "/" : rest);
        });
    server.Get("/.*", [this](const auto& rq, auto& rs) { serve_asset(rq, rs); });
  }
};

BrowserBridge::BrowserBridge(const AppContext& context, const IpcRouter& router,
                             std::chrono::milliseconds deadline)
    : impl_(std::make_unique<Impl>(context, router, deadline)) {}

BrowserBridge::~BrowserBridge() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string BrowserBridge::start() {
  impl_->routes();
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("browser bridge: cannot bind 127.0.0.1");
  impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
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
