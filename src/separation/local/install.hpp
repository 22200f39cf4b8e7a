#pragma once

#include <string>

#include "commands/result.hpp"
#include "separation/local/context.hpp"
#include "separation/local/folders.hpp"

// Installing the separation runtime and single models outside the acquisition: the runtime
// status, the runtime install and its CUDA upgrade, one model's install.
namespace velmiran::local_sep {

// The installed variant, the needed one and, when the install does not serve, the needed
// archive's size (0 when the manifest cannot be had).
Result<RuntimeStatus> runtime_status(const Context& context);

// Null at once when any variant is installed; otherwise the needed variant from the manifest
// (pinned tag checked). Errors: "runtime version {} != expected {}",
// "runtime variant {} not in manifest", the manifest's, the download's, the check's, the
// unpacking's, "mkdir runtime parent: {}", "mkdir runtime dir: {}".
Result<Nothing> ensure_runtime(const Context& context);

// Installs cuda (unless present) and then removes cpu.
Result<Nothing> upgrade_runtime_cuda(const Context& context);

// Installs one model unless its ".version" is current. Errors: "invalid id: {}", the
// manifest's, "model not in manifest: {}", "mkdir model dir: {}", the download's, the check's,
// "place {}: {}", "write .version: {}".
Result<Nothing> ensure_model(const Context& context, const std::string& model_id);

}  // namespace velmiran::local_sep
