/*
 * Maps the app data folder to the runtime and model folders and reads from disk what is installed.
 * There is no separate record of the runtime: a variant counts as installed when its sidecar file
 * is found, so each answer holds just for the moment of the call. The folder functions build on
 * runtime_root_dir and pass its error on.
 */
#include "separation/local/folders.hpp"

#include "log/utf8.hpp"
#include "platform/file_replace.hpp"
#include "platform/unicode_space.hpp"
#include "separation/local/gpu.hpp"

namespace velmiran::local_sep {
namespace fs = std::filesystem;

namespace {

Result<fs::path> created(fs::path folder, std::string_view prefix) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::string(prefix) + error.message();
  return folder;
}

}  // namespace

Result<fs::path> runtime_root_dir(const fs::path& data) {
  return created(data / "runtime", "mkdir runtime: ");
}

Result<fs::path> separation_models_dir(const fs::path& data) {
  auto root = runtime_root_dir(data);
  if (!root.ok()) return root;
  return created(root.value() / "models" / "separation", "mkdir models: ");
}

// The tag folder itself may not exist yet; whoever installs into it has to create it.
Result<fs::path> pinned_build_dir(const fs::path& data) {
  auto root = runtime_root_dir(data);
  if (!root.ok()) return root;
  return root.value() / "separator-py" / pinned_runtime_tag;
}

std::optional<fs::path> sidecar_executable(const fs::path& variant_dir) {
  for (auto candidate : {variant_dir / sidecar_name, variant_dir / sidecar_name / sidecar_name}) {
    if (names_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> installed_sidecar_path(const fs::path& data) {
  const auto build = pinned_build_dir(data);
  if (!build.ok()) return std::nullopt;
  // The order matters: with both variants on disk, cuda is the one that runs.
  for (const char* variant : {"cuda", "cpu"}) {
    if (auto found = sidecar_executable(build.value() / variant)) return found;
  }
  return std::nullopt;
}

std::optional<std::string> installed_runtime_variant(const fs::path& build_dir) {
  for (const char* variant : {"cuda", "cpu"}) {
    if (sidecar_executable(build_dir / variant)) return variant;
  }
  return std::nullopt;
}

std::string needed_variant() {
  return detect_gpus().has_nvidia ? "cuda" : "cpu";
}

bool runtime_serves(const std::optional<std::string>& installed, std::string_view needed) {
  // A cuda install satisfies a need for "cpu", but a cpu install does not satisfy a need for
  // "cuda".
  return installed && (*installed == needed || *installed == "cuda");
}

Result<Nothing> validate_asset_id(std::string_view id) {
  // ".." is refused anywhere, so "a..b" fails as well as "../a".
  if (id.empty() || id.find_first_of("/\\:") != std::string_view::npos ||
      id.find("..") != std::string_view::npos) {
    return "invalid id: " + std::string(id);
  }
  return Nothing{};
}

std::optional<std::string> read_model_marker(const fs::path& model_dir) {
  auto text = read_whole_file(model_dir / ".version");
  if (!text.ok() || !log::is_valid_utf8(text.value())) return std::nullopt;
  // Trimming lets a marker with a final newline equal the manifest's version; an empty file gives
  // an empty string, not nothing.
  return std::string(platform::trim_unicode_space(text.value()));
}

shell::Json encode(const RuntimeStatus& status) {
  shell::Json json = shell::Json::object();
  json["installedVariant"] =
      status.installed_variant ? shell::Json(*status.installed_variant) : shell::Json(nullptr);
  json["neededVariant"] = status.needed_variant;
  json["neededBytes"] = status.needed_bytes;
  return json;
}

}  // namespace velmiran::local_sep
