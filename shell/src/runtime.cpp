/*
 * Runs tasks on two thread pools, one sized to the processor and one of fixed size for blocking
 * work, and catches what a task throws to pass it to a process-wide handler or, without one, to
 * the log.
 */
#include "shell/runtime.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

#include "log/file.hpp"

namespace shell {

struct Runtime::Pools {
  // hardware_concurrency may answer 0 when the count is unknown; the pool still gets two threads.
  asio::thread_pool tasks{std::max(2u, std::thread::hardware_concurrency())};
  asio::thread_pool blocking{16};
};

Runtime::Runtime() : pools_(std::make_unique<Pools>()) {}

Runtime::~Runtime() {
  pools_->tasks.join();
  pools_->blocking.join();
}

namespace {

std::function<void(std::exception_ptr)>& task_panic_handler() {
  static std::function<void(std::exception_ptr)> handler;
  return handler;
}

// An exception escaping a task would end the process; it is reported and the pool goes on.
std::function<void()> guarded(std::function<void()> task) {
  return [task = std::move(task)] {
    try {
      task();
    } catch (...) {
      if (const auto& handler = task_panic_handler()) return handler(std::current_exception());
      velmiran::log::error("shell::runtime", "task failed");
    }
  };
}

}  // namespace

// Pool threads read the handler without a lock, so set it before the first task is spawned.
void set_task_panic_handler(std::function<void(std::exception_ptr)> handler) {
  task_panic_handler() = std::move(handler);
}

void Runtime::spawn(std::function<void()> task) {
  asio::post(pools_->tasks, guarded(std::move(task)));
}

void Runtime::spawn_blocking(std::function<void()> task) {
  asio::post(pools_->blocking, guarded(std::move(task)));
}

}  // namespace shell
