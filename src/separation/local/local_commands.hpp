/*
 * Declares the command layer of local separation: catalogue queries, runtime and model installs,
 * the download switches, the separation run and the clean-up. Fallible commands return a Result,
 * while hardware detection, pause, resume and cancel have no error to report. The cancel, pause
 * and child states must be the same objects across the commands that are meant to affect one
 * another.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/result.hpp"
#include "separation/local/acquire.hpp"
#include "separation/local/run.hpp"
#include "shell/app.hpp"
#include "shell/json.hpp"

// The local separation commands, each a plain function of its arguments and states.
namespace velmiran {

Result<shell::Json> local_sep_list_catalog(shell::App& app);
Result<shell::Json> local_sep_list_models(shell::App& app);
Result<shell::Json> local_sep_list_pipelines(shell::App& app);
Result<std::uint32_t> local_sep_model_sample_rate(shell::App& app, const std::string& model_id);
shell::Json local_sep_detect_hardware();
Result<shell::Json> local_sep_runtime_status(shell::App& app);
Result<Nothing> local_sep_ensure_runtime(shell::App& app);
Result<Nothing> local_sep_upgrade_runtime_cuda(shell::App& app);
Result<Nothing> local_sep_ensure_model(shell::App& app, const std::string& model_id);
Result<Nothing> local_sep_ensure_assets(shell::App& app, LocalSepCancel& cancel,
                                        LocalSepPause& pause,
                                        const std::vector<std::string>& model_ids);
void local_sep_pause_download(LocalSepPause& pause);
void local_sep_resume_download(LocalSepPause& pause);
// Blocks until the sidecar has exited. Success is an object with the paths "instrumental" and
// "vocals"; a run taken by the cancel command ends with the error "canceled".
Result<shell::Json> start_local_separation(shell::App& app, LocalSepChild& child,
                                           const std::string& project_id,
                                           const std::string& model_id, const std::string& in_wav,
                                           const std::string& stem_id,
                                           const std::optional<std::string>& pipeline_id);
void cancel_local_separation(LocalSepChild& child, LocalSepCancel& cancel);
// An empty keep_ids spares the model and engine folders, but outdated runtime builds are still
// removed.
Result<std::uint32_t> local_sep_cleanup_orphans(shell::App& app,
                                                const std::vector<std::string>& keep_ids);

}  // namespace velmiran
