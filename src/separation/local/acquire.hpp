#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/result.hpp"
#include "platform/shared_flag.hpp"
#include "separation/local/context.hpp"
#include "shell/json.hpp"

namespace velmiran {

// Managed state: the cancel flag of the runtime and model acquisition, lowered at start-up. Raised
// by `cancel_local_separation`, lowered when an acquisition starts.
struct LocalSepCancel {
  SharedFlag flag = lowered_flag();
};

// Managed state: the pause flag of the acquisition's downloads, lowered at start-up.
struct LocalSepPause {
  SharedFlag flag = lowered_flag();
};

namespace local_sep {

// One asset of an acquisition and the payload of "local-separation://acquire-progress".
struct AcquireProgress {
  std::string id;     // "runtime" or the model's id
  std::string label;  // "Moteur" or the model's display name
  std::string kind;   // "runtime" or "model"
  std::string phase;  // pending, downloading, verifying, installing, done, error
  std::uint32_t percent = 0;
  std::uint64_t bytes = 0;
  std::uint64_t bytes_total = 0;
  std::optional<std::string> error;
};

shell::Json encode(const AcquireProgress& progress);

// Makes sure the runtime the machine needs and every model of `model_ids` (each once) are
// installed: announces every asset, then downloads, checks and installs the missing ones, three
// at a time, pausable and cancellable through the flags (both lowered first). Null, or the error
// of the first failed asset in list order once all have ended. Errors before any event: the
// manifests', "runtime variant {} not in manifest", "model not in manifest: {}", the folders'.
Result<Nothing> ensure_assets(const Context& context, const SharedFlag& cancel,
                              const SharedFlag& pause, const std::vector<std::string>& model_ids);

}  // namespace local_sep
}  // namespace velmiran
