#pragma once

// Calls a plug-in's commands the way the page does: through the router, with the embedded
// capability grant, from the "main" window; waits for the answer while running the main
// context, as the main thread would.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/ipc.hpp"
#include "support/temporary_home.hpp"

namespace testing_support {

struct PluginAnswer {
  bool ok;
  shell::Json value;
};

class PluginHarness {
 public:
  explicit PluginHarness(std::shared_ptr<shell::Plugin> plugin)
      : app_(std::make_unique<shell::App>(
            shell::build_context(shell::embedded_context_json(), shell::embedded_capability_json(),
                                 shell::embedded_ui()),
            shell::AppOptions{.windows = false})),
        router_("key", app_->context().capability),
        plugin_(std::move(plugin)) {
    plugin_->setup(*app_);
    router_.add_plugin(plugin_);
  }

  shell::App& app() { return *app_; }

  PluginAnswer call(const std::string& command, const shell::Json& args = shell::Json::object()) {
    auto promise = std::make_shared<std::promise<PluginAnswer>>();
    auto answer = promise->get_future();
    router_.route({"plugin:" + std::string(plugin_->name()) + "|" + command, "application/json",
                   "key", "main", args.dump()},
                  std::make_shared<shell::Reply>([promise](bool ok, std::string json) {
                    promise->set_value({ok, shell::Json::parse(json)});
                  }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      // Another thread of the test may be running the main context already.
      if (g_main_context_acquire(nullptr)) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_main_context_release(nullptr);
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << command << " did not answer";
        return {false, "no answer"};
      }
    }
    return answer.get();
  }

  // The value of a command that must succeed.
  shell::Json value(const std::string& command, const shell::Json& args = shell::Json::object()) {
    auto answer = call(command, args);
    EXPECT_TRUE(answer.ok) << command << " " << args.dump() << ": " << answer.value.dump();
    return answer.value;
  }

  // The refusal text of a command that must fail.
  std::string refusal(const std::string& command, const shell::Json& args) {
    auto answer = call(command, args);
    EXPECT_FALSE(answer.ok) << command << " " << args.dump() << " answered " << answer.value.dump();
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }

 private:
  std::unique_ptr<shell::App> app_;
  shell::IpcRouter router_;
  std::shared_ptr<shell::Plugin> plugin_;
};

}  // namespace testing_support
