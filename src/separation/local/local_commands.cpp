/*
 * Adapts the local separation commands to the functions that do the work. Commands that need the
 * download host or the data folder build a context from the app for that one call and pass on the
 * whole of it or just those two parts; hardware detection and the pause switches need no app.
 * Commands running at the same time meet through the states they are given: the cancel and pause
 * flags reach a running acquisition, and the child slot lets a cancel find a running separation.
 */
#include "separation/local/local_commands.hpp"

#include "separation/local/catalog.hpp"
#include "separation/local/gpu.hpp"
#include "separation/local/install.hpp"
#include "separation/local/purge.hpp"

namespace velmiran {

using local_sep::local_sep_context;

Result<shell::Json> local_sep_list_catalog(shell::App& app) {
  const auto context = local_sep_context(app);
  return local_sep::list_catalog(context.origin, context.data);
}

Result<shell::Json> local_sep_list_models(shell::App& app) {
  const auto context = local_sep_context(app);
  return local_sep::list_models(context.origin, context.data);
}

Result<shell::Json> local_sep_list_pipelines(shell::App& app) {
  return local_sep::list_pipelines(local_sep_context(app).origin);
}

Result<std::uint32_t> local_sep_model_sample_rate(shell::App& app, const std::string& model_id) {
  return local_sep::model_sample_rate(local_sep_context(app).data, model_id);
}

shell::Json local_sep_detect_hardware() {
  return encode(local_sep::detect_gpus());
}

Result<shell::Json> local_sep_runtime_status(shell::App& app) {
  auto status = local_sep::runtime_status(local_sep_context(app));
  if (!status.ok()) return status.error();
  return encode(status.value());
}

Result<Nothing> local_sep_ensure_runtime(shell::App& app) {
  return local_sep::ensure_runtime(local_sep_context(app));
}

Result<Nothing> local_sep_upgrade_runtime_cuda(shell::App& app) {
  return local_sep::upgrade_runtime_cuda(local_sep_context(app));
}

Result<Nothing> local_sep_ensure_model(shell::App& app, const std::string& model_id) {
  return local_sep::ensure_model(local_sep_context(app), model_id);
}

Result<Nothing> local_sep_ensure_assets(shell::App& app, LocalSepCancel& cancel,
                                        LocalSepPause& pause,
                                        const std::vector<std::string>& model_ids) {
  // Passes the same flag objects that the pause, resume and cancel commands store into, so their
  // changes can be seen while this call is still working.
  return local_sep::ensure_assets(local_sep_context(app), cancel.flag, pause.flag, model_ids);
}

void local_sep_pause_download(LocalSepPause& pause) {
  pause.flag->store(true);
}

void local_sep_resume_download(LocalSepPause& pause) {
  pause.flag->store(false);
}

Result<shell::Json> start_local_separation(shell::App& app, LocalSepChild& child,
                                           const std::string& project_id,
                                           const std::string& model_id, const std::string& in_wav,
                                           const std::string& stem_id,
                                           const std::optional<std::string>& pipeline_id) {
  // The temporary context lives until this full expression ends. The run's stdout callback keeps a
  // reference to it, which works because start_separation waits for the child before it returns
  // from a started run.
  return local_sep::start_separation(local_sep_context(app), child,
                                     {project_id, model_id, in_wav, stem_id, pipeline_id});
}

void cancel_local_separation(LocalSepChild& child, LocalSepCancel& cancel) {
  // One call serves both kinds of work: the flag is the one ensure_assets receives, the slot holds
  // a running separation.
  local_sep::cancel_separation(child, cancel.flag);
}

Result<std::uint32_t> local_sep_cleanup_orphans(shell::App& app,
                                                const std::vector<std::string>& keep_ids) {
  return local_sep::cleanup_orphans(local_sep_context(app).data, keep_ids);
}

}  // namespace velmiran
