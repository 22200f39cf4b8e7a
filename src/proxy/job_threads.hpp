#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

// The threads that follow proxy jobs (watchers and waiters). They are owned here instead of
// being detached: `stop_and_join` asks every one to stop and waits for it, so none outlives
// the states it reads. Bodies poll their stop token between steps and sleep through
// `sleep_for`, which a stop request cuts short; a body blocked on a child's exit ends once its
// owner kills the child, between `request_stop` and `join`.
namespace velmiran {

class JobThreads {
 public:
  JobThreads() = default;
  ~JobThreads() {
    request_stop();
    join();
  }
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;

  // Starts `body` on a thread of its own; threads that have finished are joined here.
  void start(std::function<void(std::stop_token)> body);

  // Asks every thread to stop; later starts run nothing.
  void request_stop();
  // Waits for every thread started so far.
  void join();

  // Sleeps `duration` or until a stop is requested; false when stopped.
  static bool sleep_for(const std::stop_token& stop, std::chrono::milliseconds duration);

 private:
  struct Running {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  std::mutex mutex_;
  std::list<Running> threads_;  // guarded by `mutex_`
  bool stopped_ = false;        // guarded by `mutex_`
  std::stop_source stop_all_;   // every thread's token is linked to it
};

}  // namespace velmiran
