#include "shell/runtime.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

namespace shell {

struct Runtime::Pools {
  asio::thread_pool tasks{std::max(2u, std::thread::hardware_concurrency())};
  asio::thread_pool blocking{16};
};

Runtime::Runtime() : pools_(std::make_unique<Pools>()) {}

Runtime::~Runtime() {
  pools_->tasks.join();
  pools_->blocking.join();
}

void Runtime::spawn(std::function<void()> task) {
  asio::post(pools_->tasks, std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> task) {
  asio::post(pools_->blocking, std::move(task));
}

}  // namespace shell
