/*
 * Runs each body on a jthread kept in a list, and joins it at a later start or at shutdown. A body
 * that returns raises its `done` flag, by which `start` picks the threads it can join without a
 * long wait. At shutdown `request_stop` must come before `join`: it bars new starts, so the list
 * stays empty once `join` has taken it.
 */
#include "proxy/job_threads.hpp"

#include <atomic>

namespace velmiran {

void JobThreads::start(std::function<void(std::stop_token)> body) {
  // Declared before the lock and so destroyed after it: finished threads are joined with the mutex
  // already released.
  std::list<Running> finished;
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  for (auto it = threads_.begin(); it != threads_.end();) {
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), threads_, it);
    it = next;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back({std::jthread([body = std::move(body), done, stop = stop_all_.get_token()] {
                        body(stop);
                        done->store(true);
                      }),
                      done});
}

void JobThreads::request_stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  stop_all_.request_stop();
}

void JobThreads::join() {
  std::list<Running> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(threads_);
  }
  // Each thread joins as `all` is destroyed, outside the lock.
}

bool JobThreads::sleep_for(const std::stop_token& stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate is constantly false, so a spurious wake-up goes back to waiting; only the
  // timeout or a stop request ends it.
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace velmiran
