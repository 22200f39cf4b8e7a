#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/result.hpp"
#include "platform/child_process.hpp"
#include "platform/shared_flag.hpp"
#include "separation/local/context.hpp"
#include "shell/json.hpp"

namespace velmiran {

// What a running separation leaves for its cancellation.
struct RunningSeparation {
  // The sidecar in its own process group: ending the group ends the sidecar and its workers.
  std::shared_ptr<platform::ChildProcess> child;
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

namespace local_sep {

struct SeparationRequest {
  std::string project_id;
  std::string model_id;
  std::string in_wav;
  std::string stem_id;
  std::optional<std::string> pipeline_id;
};

// Runs the installed sidecar on `in_wav` with one model or a pipeline of the models manifest,
// relaying its progress lines as "local-separation://progress"; answers {instrumental, vocals}.
// Errors: "invalid id: {}", the stems folder's, "runtime not installed (run ensure_runtime
// first)", "model not installed (run ensure_model first)", the manifest's, "pipeline not found:
// {}", "pipeline separate step missing model", "model not installed: {}", "write pipeline tmp:
// {}", "spawn sidecar: {}", "a local separation is already running", "canceled",
// "sidecar failed: {}" (its trimmed standard error).
Result<shell::Json> start_separation(const Context& context, LocalSepChild& slot,
                                     const SeparationRequest& request);

// Raises the cancel flag; ends the running sidecar's whole process group, reaps it and deletes
// its outputs (and their ".part" forms).
void cancel_separation(LocalSepChild& slot, const SharedFlag& cancel);

// A pipeline's steps for the sidecar: every "separate" step's "model" replaced by the "yaml" and
// "ckpt" paths of the installed model (the last key moves into the place of "model").
Result<shell::Json> pipeline_steps_for_sidecar(const shell::Json& steps,
                                               const std::filesystem::path& models_dir);

}  // namespace local_sep
}  // namespace velmiran
