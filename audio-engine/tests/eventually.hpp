#pragma once

#include <chrono>
#include <thread>

namespace velmiran::audio::testing {

// Waits at most 5 s (the machine may be loaded) for `done`, looking every 10 ms.
template <class Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace velmiran::audio::testing
