/*
 * Installs the separation runtime and models that are missing, with progress events along the way.
 * The entry point reads both manifests, builds one list of assets with the runtime first,
 * announces it, and lets up to three threads take the missing ones. Each asset is downloaded under
 * a temporary name, checked against its SHA-256 and only then extracted or renamed into place.
 * Cancel and pause are flags shared by all tasks; a failure ends its own asset while the others go
 * on.
 */
#include "separation/local/acquire.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/digest_check.hpp"
#include "platform/file_replace.hpp"
#include "platform/private_temp.hpp"
#include "platform/zip_extract.hpp"
#include "separation/local/folders.hpp"
#include "separation/local/manifest.hpp"

namespace velmiran::local_sep {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view acquire_event = "local-separation://acquire-progress";
constexpr auto event_interval = std::chrono::milliseconds(100);

// One asset's work: its events, its flags and its failure epilogue.
class AssetTask {
 public:
  AssetTask(const Context& context, AcquireProgress asset, const SharedFlag& cancel,
            const SharedFlag& pause)
      : context_(context), asset_(std::move(asset)), cancel_(cancel), pause_(pause) {}

  void emit(std::string_view phase, std::uint32_t percent, std::uint64_t bytes,
            std::optional<std::string> error = std::nullopt) const {
    // Works on a copy, so the announced id, label, kind and total go out unchanged with every
    // event.
    auto event = asset_;
    event.phase = phase;
    event.percent = percent;
    event.bytes = bytes;
    event.error = std::move(error);
    context_.emit(acquire_event, encode(event));
  }

  // Progress of a stage: when done reaches total or 100 ms after the last event; `bytes_done`
  // reports the bytes themselves (downloads) rather than the asset's size.
  ProgressFn reporter(std::string phase, bool bytes_done) const {
    // The returned function holds `this`, so the task has to outlive it, and it carries its own
    // phase and clock. The stage's opening event has already gone out, so the clock starts now.
    return [this, phase = std::move(phase), bytes_done, last = Clock::now()](
               std::uint64_t done, std::uint64_t total) mutable {
      // The end is reported even within the 100 ms, so a stage does not stop short of its last
      // value.
      if (done < total && Clock::now() - last < event_interval) return;
      emit(phase, percent_of(done, total), bytes_done ? done : asset_.bytes_total);
      last = Clock::now();
    };
  }

  Result<Nothing> canceled_check() const {
    // The text is what the error event and the caller receive, so a cancel looks like a failure
    // with this message.
    if (cancel_->load()) return "canceled";
    return Nothing{};
  }

  Result<Nothing> fetch(const std::string& url, const fs::path& destination,
                        const ProgressFn& progress) const {
    return download_pausable(url, destination, progress, *cancel_, *pause_, context_.limits);
  }

  Result<Nothing> fail(Result<Nothing> result) const {
    if (!result.ok()) emit("error", 0, 0, result.error().value.get<std::string>());
    return result;
  }

  const Context& context() const { return context_; }
  const AcquireProgress& asset() const { return asset_; }

 private:
  const Context& context_;
  AcquireProgress asset_;
  SharedFlag cancel_;
  SharedFlag pause_;
};

Result<fs::path> created_folder(Result<fs::path> folder) {
  if (!folder.ok()) return folder;
  std::error_code error;
  fs::create_directories(folder.value(), error);
  if (error) return "mkdir: " + error.message();
  return folder;
}

Result<Nothing> acquire_runtime(const AssetTask& task, const std::string& variant,
                                const FileRef& file) {
  const auto build = created_folder(pinned_build_dir(task.context().data));
  if (!build.ok()) return build.error();
  const auto target = build.value() / variant;
  const DestinationLock lock(target);
  if (sidecar_executable(target)) return Nothing{};  // installed by another call meanwhile
  // The guard below is declared after the lock, so the archive is removed before the lock goes out
  // of scope.
  const auto archive = build.value() / "runtime.dl.tmp.zip";
  // Gigabytes: gone whatever the outcome, a cancel or a failed check included.
  const struct RemovedArchive {
    const fs::path& path;
    ~RemovedArchive() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } removed{archive};
  if (auto canceled = task.canceled_check(); !canceled.ok()) return canceled;
  task.emit("downloading", 0, 0);
  if (auto got = task.fetch(file.url, archive, task.reporter("downloading", true)); !got.ok()) {
    return got;
  }
  if (auto canceled = task.canceled_check(); !canceled.ok()) return canceled;
  task.emit("verifying", 0, task.asset().bytes_total);
  auto verified = verify_sha256(archive, file.sha256, task.reporter("verifying", false));
  if (!verified.ok()) return verified;
  if (auto canceled = task.canceled_check(); !canceled.ok()) return canceled;
  task.emit("installing", 0, task.asset().bytes_total);
  // Done only once the archive has passed its check, so a failed download or digest leaves the
  // target folder as it was.
  platform::remove_tree_quietly(target);
  std::error_code error;
  fs::create_directories(target, error);
  if (error) return "mkdir: " + error.message();
  return extract_zip(archive, target, task.reporter("installing", false));
}

// One model file: downloaded to "<name>.dl.tmp", checked, moved to "<name>"; only the
// checkpoint reports.
Result<Nothing> acquire_model_file(const AssetTask& task, const fs::path& folder,
                                   const std::string& name, const FileRef& file, bool report) {
  const auto temporary = folder / (name + ".dl.tmp");
  // The YAML file runs without events, since its progress would otherwise move the asset's
  // percentage, whose total is the checkpoint's size.
  const ProgressFn silent = [](std::uint64_t, std::uint64_t) {};
  auto got = task.fetch(file.url, temporary, report ? task.reporter("downloading", true) : silent);
  if (!got.ok()) return got;
  if (report) {
    if (auto canceled = task.canceled_check(); !canceled.ok()) return canceled;
    task.emit("verifying", 0, task.asset().bytes_total);
  }
  auto placed =
      verify_sha256(temporary, file.sha256, report ? task.reporter("verifying", false) : silent);
  if (placed.ok()) {
    std::error_code error;
    // Both names are in one folder, so the rename puts the checked file in place in one step, over
    // an earlier one of that name.
    fs::rename(temporary, folder / name, error);
    if (error) placed = "place " + (folder / name).string() + ": " + error.message();
  }
  // Covers a wrong digest and a failed rename alike, so the next attempt does not meet a rejected
  // file.
  if (!placed.ok()) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
  }
  return placed;
}

Result<Nothing> acquire_model(const AssetTask& task, const ModelEntry& model) {
  // The id becomes a folder name and part of two file names, so it is checked before a path is
  // built from it.
  if (auto valid = validate_asset_id(model.id); !valid.ok()) return valid;
  auto models_dir = separation_models_dir(task.context().data);
  if (!models_dir.ok()) return models_dir.error();
  const auto folder = created_folder(models_dir.value() / model.id);
  if (!folder.ok()) return folder.error();
  const DestinationLock lock(folder.value());
  if (read_model_marker(folder.value()) == model.version) return Nothing{};
  if (auto canceled = task.canceled_check(); !canceled.ok()) return canceled;
  task.emit("downloading", 0, 0);
  for (const auto& [name, file, report] :
       {std::tuple{model.id + ".yaml", model.files.yaml, false},
        std::tuple{model.id + ".ckpt", model.files.ckpt, true}}) {
    auto placed = acquire_model_file(task, folder.value(), name, file, report);
    if (!placed.ok()) return placed;
  }
  // Written last: the marker is what makes the model count as installed, so a failure on either
  // file above leaves the folder without this version's mark and the next call starts it again.
  auto written = replace_file_contents(folder.value() / ".version", model.version);
  if (!written.ok()) return "write .version: " + written.error().value.get<std::string>();
  return Nothing{};
}

// An installed asset starts at its final state, phase done with 100 percent and all its bytes, and
// the workers skip it by that phase.
AcquireProgress announced(std::string id, std::string label, std::string kind, bool installed,
                          std::uint64_t size) {
  return {std::move(id),
          std::move(label),
          std::move(kind),
          installed ? "done" : "pending",
          installed ? 100u : 0u,
          installed ? size : 0,
          size,
          std::nullopt};
}

}  // namespace

shell::Json encode(const AcquireProgress& progress) {
  shell::Json json = shell::Json::object();
  json["id"] = progress.id;
  json["label"] = progress.label;
  json["kind"] = progress.kind;
  json["phase"] = progress.phase;
  json["percent"] = progress.percent;
  json["bytes"] = progress.bytes;
  json["bytesTotal"] = progress.bytes_total;
  json["error"] = progress.error ? shell::Json(*progress.error) : shell::Json(nullptr);
  return json;
}

Result<Nothing> ensure_assets(const Context& context, const SharedFlag& cancel,
                              const SharedFlag& pause, const std::vector<std::string>& model_ids) {
  // Lowered before the manifests are fetched, so a cancel raised during the fetch still holds when
  // the tasks first look at it.
  cancel->store(false);
  pause->store(false);
  auto runtime_manifest = fetch_runtime_manifest(context.origin);
  if (!runtime_manifest.ok()) return runtime_manifest.error();
  const auto variant = needed_variant();
  const auto found = runtime_manifest.value().variants.find(variant);
  if (found == runtime_manifest.value().variants.end()) {
    return "runtime variant " + variant + " not in manifest";
  }
  const FileRef runtime_file = found->second;
  auto build = pinned_build_dir(context.data);
  if (!build.ok()) return build.error();
  const bool runtime_installed = runtime_serves(installed_runtime_variant(build.value()), variant);
  auto models_manifest = fetch_models_manifest(context.origin);
  if (!models_manifest.ok()) return models_manifest.error();
  std::vector<ModelEntry> models;
  for (const auto& id : model_ids) {
    auto model = find_model(models_manifest.value(), id);
    if (!model.ok()) return model.error();
    // A repeated id is one asset: two tasks would share its temporary files.
    if (std::none_of(models.begin(), models.end(), [&](const auto& m) { return m.id == id; })) {
      models.push_back(std::move(model.value()));
    }
  }
  auto models_dir = separation_models_dir(context.data);
  if (!models_dir.ok()) return models_dir.error();

  std::vector<AcquireProgress> assets{
      announced("runtime", "Moteur", "runtime", runtime_installed, runtime_file.bytes)};
  for (const auto& model : models) {
    // An invalid id is not joined to the models folder; it counts as missing, and its task then
    // reports the validation error.
    const bool installed = validate_asset_id(model.id).ok() &&
                           read_model_marker(models_dir.value() / model.id) == model.version;
    assets.push_back(
        announced(model.id, model.display_name, "model", installed, model.files.ckpt.bytes));
  }
  for (const auto& asset : assets) context.emit(acquire_event, encode(asset));

  // Three workers take the missing assets in list order: the first come is served first.
  std::vector<std::size_t> missing;
  // The phase set by the announcement decides. With the runtime and the second of three models
  // installed, `missing` is {1, 3}, and two workers start.
  for (std::size_t index = 0; index < assets.size(); ++index) {
    if (assets[index].phase != "done") missing.push_back(index);
  }
  std::atomic<std::size_t> next{0};
  // One slot per asset: each worker writes only the slots of the assets it took, so no lock is
  // needed, and the list order survives for the choice of the error.
  std::vector<std::optional<std::string>> failures(assets.size());
  {
    // std::jthread joins in its destructor, so leaving this block waits for all workers and the
    // failures can be read after it.
    std::vector<std::jthread> workers;
    for (std::size_t worker = 0; worker < std::min<std::size_t>(3, missing.size()); ++worker) {
      workers.emplace_back([&] {
        // The atomic increment hands each position to one worker only; a worker stops once its
        // number is past the end.
        for (std::size_t taken = next++; taken < missing.size(); taken = next++) {
          const auto index = missing[taken];
          const AssetTask task(context, assets[index], cancel, pause);
          // Asset 0 is the runtime, so asset 3 is `models[2]`.
          auto result = task.fail(index == 0 ? acquire_runtime(task, variant, runtime_file)
                                             : acquire_model(task, models[index - 1]));
          if (result.ok()) {
            task.emit("done", 100, assets[index].bytes_total);
          } else {
            failures[index] = result.error().value.get<std::string>();
          }
        }
      });
    }
  }
  for (auto& failure : failures) {
    if (failure) return *failure;
  }
  return Nothing{};
}

}  // namespace velmiran::local_sep
