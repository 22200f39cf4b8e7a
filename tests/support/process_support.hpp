#pragma once

// Checks on processes that tests started through the child-process layer.

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace testing_support {

// Whether `pid` has ended (gone, or a zombie waiting for its parent), within `timeout`.
inline bool ends_within(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto state_at = text.rfind(')') + 2;
    if (state_at < text.size() && text[state_at] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace testing_support
