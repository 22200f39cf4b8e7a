#pragma once

// Sends invokes to the application's dispatcher without a display, as the router would.

#include <glib.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "commands/dispatcher.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"

namespace testing_support {

struct Answer {
  bool ok;
  shell::Json value;
};

inline shell::AppContext embedded_context() {
  return shell::build_context(shell::embedded_context_json(), shell::embedded_capability_json(),
                              shell::embedded_ui());
}

// One invoke given to `velmiran::invoke_handler`; its answer may come at once or from a task.
class SentInvoke {
 public:
  SentInvoke(shell::App& app, std::string command, shell::Body body) {
    auto promise = std::make_shared<std::promise<Answer>>();
    answer_ = promise->get_future();
    shell::Invoke invoke{std::move(command), std::move(body), "main",
                         std::make_shared<shell::Reply>([promise](bool ok, std::string json) {
                           promise->set_value({ok, shell::Json::parse(json)});
                         })};
    handled_ = velmiran::invoke_handler(app, invoke);
  }

  bool handled() const { return handled_; }
  bool answered() const {
    return answer_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  // Waits for the answer; with `main_loop`, runs the default main context meanwhile, as the
  // main thread would. Nothing when no answer came in time.
  std::optional<Answer> wait(bool main_loop = false,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!answered() && std::chrono::steady_clock::now() < deadline) {
      if (main_loop) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!answered()) return std::nullopt;
    return answer_.get();
  }

 private:
  std::future<Answer> answer_;
  bool handled_ = false;
};

}  // namespace testing_support
