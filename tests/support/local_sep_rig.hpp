/*
 * Gives a test its own host, data folder and context, and lets it check what the context reported.
 * The context's callback appends each event to a list under a mutex that the readers also take, so
 * events may arrive from another thread while the test waits.
 */
#pragma once

// A local separation context on a fresh app data folder and the download host stand-in, with
// the events it emitted recorded.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "separation/local/context.hpp"
#include "support/separation_host.hpp"
#include "support/temporary_home.hpp"

namespace testing_support {

struct RecordedEvent {
  std::string name;
  shell::Json payload;
};

class LocalSepRig {
 public:
  explicit LocalSepRig(const std::string& name)
      : data_(temporary_home.fresh_folder(name)),
        context_{data_,
                 host_.origin(),
                 [this](std::string_view event, const shell::Json& payload) {
                   std::lock_guard lock(mutex_);
                   events_.push_back({std::string(event), payload});
                 },
                 {std::chrono::seconds(10), std::chrono::seconds(20)}} {}

  const velmiran::local_sep::Context& context() const { return context_; }
  velmiran::local_sep::Context& context() { return context_; }
  const SeparationHost& host() const { return host_; }
  const std::filesystem::path& data() const { return data_; }

  std::vector<RecordedEvent> events(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedEvent> found;
    for (const auto& event : events_) {
      if (event.name == name) found.push_back(event);
    }
    return found;
  }

  // `wait_for` looks at the whole history, so without this an earlier event can satisfy a later
  // wait.
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Waits up to `limit` for `predicate` over the events of `name`.
  template <class Predicate>
  bool wait_for(std::string_view name, Predicate predicate,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // The predicate gets a copy taken under the mutex and runs after its release, so it may call
      // `events` itself. A zero limit returns false without running it.
      if (predicate(events(name))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::size_t file_requests(std::string_view path) const {
    std::size_t count = 0;
    // Adds 1 for an exact path match, so repeated requests for one file count separately.
    for (const auto& request : host_.requests()) count += request["path"] == path;
    return count;
  }

 private:
  SeparationHost host_;
  std::filesystem::path data_;
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  // Declared last: its initialiser reads `host_` and `data_`, and its callback needs `mutex_` and
  // `events_`, which are destroyed after it.
  velmiran::local_sep::Context context_;
};

inline std::string error_of(const auto& result) {
  // A success gives a marker text, so a comparison with an expected message fails readably.
  return result.ok() ? std::string("(succeeded)")
                     : result.error().value.template get<std::string>();
}

}  // namespace testing_support
