#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>

namespace velmiran {

// What a running separation leaves for its cancellation.
struct RunningSeparation {
  pid_t process_group;  // the sidecar's own group: ending it ends the sidecar and its children
  std::filesystem::path instrumental;  // <stems folder>/<stemId>.wav
  std::filesystem::path vocals;        // <stems folder>/<stemId>-vocals.wav
};

// Managed state: the slot of the running separation, empty at start-up. The lock is held only to
// put a run in or take it out, never while waiting on the child.
class LocalSepChild {
 public:
  // Fills an empty slot; false, with the slot unchanged, while another run holds it.
  [[nodiscard]] bool put(RunningSeparation run);
  // Empties the slot. Whoever takes the run owns ending it.
  std::optional<RunningSeparation> take();

 private:
  std::mutex mutex_;
  std::optional<RunningSeparation> run_;
};

}  // namespace velmiran
