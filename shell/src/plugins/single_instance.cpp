/*
 * Lets one process per data folder run and sends later launches to it. setup tries to take the
 * lock: the winner keeps it and starts listening, while a loser hands over its arguments and
 * working directory and exits. When neither works within the attempts, or something throws, the
 * program logs a warning and starts without being the shared instance.
 */
#include "shell/plugins/single_instance.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "log/file.hpp"
#include "shell/app.hpp"
#include "shell/main_loop.hpp"
#include "single_instance_channel.hpp"

namespace shell {
namespace {

constexpr std::string_view log_target = "shell::single_instance";

// A running process holds the lock before it listens: a later launch that finds the lock taken
// but nobody listening yet tries again for this long.
constexpr int hand_over_attempts = 50;
// The pauses add up to 50 x 100 ms = 5 s, plus the time spent in each hand_over.
constexpr auto hand_over_pause = std::chrono::milliseconds(100);

std::string working_directory() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  return error ? std::string() : path.string();
}

// _exit skips destructors and exit handlers, so buffered stdio output has to be flushed first.
[[noreturn]] void end_handed_over_launch() {
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

SingleInstancePlugin::SingleInstancePlugin(Callback on_second_launch)
    : on_second_launch_(std::move(on_second_launch)) {}

SingleInstancePlugin::~SingleInstancePlugin() = default;

void SingleInstancePlugin::setup(App& app) {
  try {
    const auto folder = private_runtime_folder(app.context().identifier);
    const auto name = instance_name(app.paths().data);
    const SecondLaunch launch{app.arguments(), working_directory()};
    for (int attempt = 0; attempt < hand_over_attempts; ++attempt) {
      if (auto lock = InstanceLock::try_take(folder / (name + ".lock"))) {
        // The lock comes before the listener, which deletes any socket file it finds at its path.
        lock_ = std::make_unique<InstanceLock>(std::move(*lock));
        listener_ = std::make_unique<InstanceListener>(
            folder / (name + ".sock"), [this, &app](SecondLaunch later) {
              // The listener calls back on its own thread; post_main passes the launch on to the
              // main loop.
              post_main([this, &app, later = std::move(later)] { on_second_launch_(app, later); });
            });
        return;
      }
      if (hand_over(folder / (name + ".sock"), launch)) end_handed_over_launch();
      std::this_thread::sleep_for(hand_over_pause);
    }
    velmiran::log::warn(log_target, "the running instance does not answer; starting on its own");
  } catch (const std::exception& error) {
    velmiran::log::warn(log_target, std::string(error.what()) + "; starting on its own");
  }
}

}  // namespace shell
