#pragma once

#include <atomic>
#include <memory>

namespace velmiran {

// A cancel or pause flag that a managed state shares with the jobs it controls: a running job
// holds its own reference, so it reads the flag without reaching back into the state. Plain
// atomic loads and stores; no ordering with other data is needed.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

inline SharedFlag lowered_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

}  // namespace velmiran
