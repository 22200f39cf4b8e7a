#include "separation/local/run.hpp"

#include <utility>

namespace velmiran {

bool LocalSepChild::put(RunningSeparation run) {
  std::lock_guard lock(mutex_);
  if (run_) return false;
  run_ = std::move(run);
  return true;
}

std::optional<RunningSeparation> LocalSepChild::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(run_, std::nullopt);
}

}  // namespace velmiran
