#pragma once

#include <functional>
#include <future>

namespace shell {

// The process's main thread: the GLib main loop that owns windows, web views and page events.
// `post_main` may be called from any thread; the function runs later on the main thread, in order.
void post_main(std::function<void()> task);
bool on_main_thread();

// Runs `work` on the main thread and waits for its result (at once when already there).
template <class Work>
auto run_on_main(Work work) -> decltype(work()) {
  if (on_main_thread()) return work();
  std::promise<decltype(work())> promise;
  auto result = promise.get_future();
  post_main([&promise, &work] {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      promise.set_value();
    } else {
      promise.set_value(work());
    }
  });
  return result.get();
}

}  // namespace shell
