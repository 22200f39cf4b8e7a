/*
 * Runs one separation in a sidecar process and lets another thread cancel it. start_separation
 * checks ids and installed files, builds the arguments for a single model or a rewritten pipeline,
 * spawns the child, puts it in the slot and waits, while progress lines from its standard output
 * are emitted as events. Ownership of the run passes through LocalSepChild: whoever takes it out
 * decides how the run ends. If the waiting side finds the slot empty, a cancel got there first.
 */
#include "separation/local/run.hpp"

#include <utility>

#include "platform/app_paths.hpp"
#include "platform/file_replace.hpp"
#include "platform/private_temp.hpp"
#include "platform/unicode_space.hpp"
#include "separation/local/folders.hpp"
#include "separation/local/manifest.hpp"
#include "separation/local/sidecar_event.hpp"

namespace velmiran {

// False means the slot is occupied and the given run was not stored; the caller then has to end
// its own child.
bool LocalSepChild::put(RunningSeparation run) {
  std::lock_guard lock(mutex_);
  if (run_) return false;
  run_ = std::move(run);
  return true;
}

std::optional<RunningSeparation> LocalSepChild::take() {
  std::lock_guard lock(mutex_);
  // Emptying the slot under the lock means that just one of two competing callers gets the run,
  // and the next put can succeed. Moving out of the optional alone would leave it engaged.
  return std::exchange(run_, std::nullopt);
}

namespace local_sep {
namespace fs = std::filesystem;

namespace {

struct ModelFilesOnDisk {
  fs::path yaml;
  fs::path ckpt;
};

// The id becomes part of the path, so callers validate it first. Both files must be present; one
// alone counts as not installed.
std::optional<ModelFilesOnDisk> installed_model_files(const fs::path& models_dir,
                                                      const std::string& id) {
  ModelFilesOnDisk files{models_dir / id / (id + ".yaml"), models_dir / id / (id + ".ckpt")};
  if (!names_regular_file(files.yaml) || !names_regular_file(files.ckpt)) return std::nullopt;
  return files;
}

// `object` with `key` removed: its last member moves into the removed member's place.
shell::Json swap_remove(const shell::Json& object, std::string_view key) {
  std::vector<std::string> keys;
  for (const auto& [name, value] : object.items()) keys.push_back(name);
  const auto found = std::find(keys.begin(), keys.end(), key);
  if (found == keys.end()) return object;
  *found = keys.back();
  keys.pop_back();
  shell::Json result = shell::Json::object();
  for (const auto& name : keys) result[name] = object.at(name);
  return result;
}

// The sidecar's arguments naming the model or the pipeline file.
Result<std::vector<std::string>> model_arguments(const Context& context,
                                                 const SeparationRequest& request,
                                                 const fs::path& pipeline_file) {
  auto models_dir = separation_models_dir(context.data);
  // Without a pipeline the installed files of model_id are used and no network is needed. With
  // one, model_id is ignored and the manifest is fetched anew for the run.
  if (!request.pipeline_id) {
    if (auto valid = validate_asset_id(request.model_id); !valid.ok()) return valid.error();
    // The folder error is looked at only after the id check, so a bad id is reported first; the
    // pipeline branch likewise reports manifest and lookup errors before it.
    if (!models_dir.ok()) return models_dir.error();
    const auto files = installed_model_files(models_dir.value(), request.model_id);
    if (!files) return "model not installed (run ensure_model first)";
    return std::vector<std::string>{"--model", files->yaml.string(), "--ckpt",
                                    files->ckpt.string()};
  }
  auto manifest = fetch_models_manifest(context.origin);
  if (!manifest.ok()) return manifest.error();
  const auto& pipelines = manifest.value().pipelines;
  const auto pipeline = std::find_if(pipelines.begin(), pipelines.end(),
                                     [&](const auto& p) { return p.id == *request.pipeline_id; });
  if (pipeline == pipelines.end()) return "pipeline not found: " + *request.pipeline_id;
  if (!models_dir.ok()) return models_dir.error();
  auto steps = pipeline_steps_for_sidecar(pipeline->steps, models_dir.value());
  if (!steps.ok()) return steps.error();
  shell::Json document = shell::Json::object();
  document["steps"] = std::move(steps.value());
  // Written just before the spawn; the caller's RemovedAtEnd owns the path and deletes the file
  // after the run.
  auto written = replace_file_contents(pipeline_file, document.dump());
  if (!written.ok()) {
    return "write pipeline tmp: " + written.error().value.get<std::string>();
  }
  return std::vector<std::string>{"--pipeline", pipeline_file.string()};
}

// Removes the pipeline file however the run ends.
struct RemovedAtEnd {
  fs::path path;
  ~RemovedAtEnd() {
    std::error_code ignored;
    // An empty path marks a run without a pipeline. A file that was never written is no problem,
    // as the error is ignored.
    if (!path.empty()) fs::remove(path, ignored);
  }
};

void relay_line(const Context& context, std::string_view line) {
  const auto trimmed = platform::trim_unicode_space(line);
  // Lines that do not begin as a JSON object are ordinary sidecar output and are dropped, as are
  // objects that read_sidecar_event does not accept.
  if (!trimmed.starts_with('{')) return;
  if (const auto event = read_sidecar_event(trimmed)) {
    context.emit("local-separation://progress", encode(*event));
  }
}

}  // namespace

Result<shell::Json> pipeline_steps_for_sidecar(const shell::Json& steps,
                                               const fs::path& models_dir) {
  // Steps that are not a list go to the sidecar unchanged.
  if (!steps.is_array()) return steps;
  shell::Json rewritten = shell::Json::array();
  for (const auto& step : steps) {
    const auto op = step.is_object() ? step.find("op") : step.end();
    // Just objects whose "op" is "separate" name a model to resolve; other steps are copied as
    // they are.
    if (!step.is_object() || op == step.end() || *op != "separate") {
      rewritten.push_back(step);
      continue;
    }
    const auto model = step.find("model");
    if (model == step.end() || !model->is_string()) return "pipeline separate step missing model";
    const auto id = model->get<std::string>();
    if (auto valid = validate_asset_id(id); !valid.ok()) return valid.error();
    const auto files = installed_model_files(models_dir, id);
    if (!files) return "model not installed: " + id;
    // The sidecar gets file paths in place of the model id. One step with a missing, invalid or
    // uninstalled model fails the whole pipeline.
    auto replaced = step;
    replaced["yaml"] = files->yaml.string();
    replaced["ckpt"] = files->ckpt.string();
    rewritten.push_back(swap_remove(replaced, "model"));
  }
  return rewritten;
}

Result<shell::Json> start_separation(const Context& context, LocalSepChild& slot,
                                     const SeparationRequest& request) {
  // Checked before anything else because the stem id goes into the output names and the pipeline
  // file name: "s1" gives "s1.wav" and "s1-vocals.wav".
  if (auto valid = validate_asset_id(request.stem_id); !valid.ok()) return valid.error();
  auto stems = project_stems_dir(context.data, request.project_id);
  if (!stems.ok()) return stems.error();
  const auto instrumental = stems.value() / (request.stem_id + ".wav");
  const auto vocals = stems.value() / (request.stem_id + "-vocals.wav");
  const auto sidecar = installed_sidecar_path(context.data);
  if (!sidecar) return "runtime not installed (run ensure_runtime first)";

  // Declared ahead of the child so that it lives until the function returns, keeping the file in
  // place while the sidecar may read it.
  RemovedAtEnd pipeline_file;
  if (request.pipeline_id) {
    auto temp = platform::private_temp_dir();
    if (!temp.ok()) return "write pipeline tmp: " + temp.error().value.get<std::string>();
    pipeline_file.path = temp.value() / ("velmiran-pipeline-" + request.stem_id + ".json");
  }
  auto arguments = model_arguments(context, request, pipeline_file.path);
  if (!arguments.ok()) return arguments.error();

  platform::ChildOptions options;
  options.argv = {sidecar->string()};
  options.argv.insert(options.argv.end(), arguments.value().begin(), arguments.value().end());
  options.argv.insert(options.argv.end(), {"--in", request.in_wav, "--out", instrumental.string(),
                                           "--out-vocals", vocals.string()});
  // Both pipes drain on the child's monitor thread whatever a line holds.
  auto standard_error = std::make_shared<std::string>();
  options.on_stdout_line = [&context](std::string_view line) { relay_line(context, line); };
  options.on_stderr_line = [standard_error](std::string_view line) {
    standard_error->append(line).append("\n");
  };
  std::string spawn_error;
  std::shared_ptr<platform::ChildProcess> child =
      platform::ChildProcess::spawn(std::move(options), spawn_error);
  if (!child) return "spawn sidecar: " + spawn_error;
  // The slot gets a copy of the shared pointer, so the child can still be used here. When another
  // run holds the slot, this fresh child is ended and reaped before the refusal.
  if (!slot.put({child, instrumental, vocals})) {
    child->kill_tree();
    child->wait();
    return "a local separation is already running";
  }
  const auto exit = child->wait();
  // Taken before the exit code is looked at: a canceled child was killed, and its code would
  // otherwise be reported as a sidecar failure. On a normal end this also frees the slot for the
  // next run.
  if (!slot.take()) return "canceled";
  if (exit.code != 0) {
    return "sidecar failed: " + std::string(platform::trim_unicode_space(*standard_error));
  }
  shell::Json result = shell::Json::object();
  result["instrumental"] = instrumental.string();
  result["vocals"] = vocals.string();
  return result;
}

void cancel_separation(LocalSepChild& slot, const SharedFlag& cancel) {
  // Stored even when no separation is running, since an acquisition may be using the same flag.
  cancel->store(true);
  // The run must be taken before the kill, so that the thread waiting in start_separation finds
  // the slot empty when the child exits.
  auto run = slot.take();
  if (!run) return;
  run->child->kill_tree();
  // Waiting first ensures that the child no longer writes to the outputs when they are deleted.
  run->child->wait();
  for (const auto& output : {run->instrumental, run->vocals}) {
    std::error_code ignored;
    // Both the finished name and its ".part" form are removed, such as "s1.wav" and "s1.wav.part";
    // either may be absent.
    fs::remove(fs::path(output.string() + ".part"), ignored);
    fs::remove(output, ignored);
  }
}

}  // namespace local_sep
}  // namespace velmiran
