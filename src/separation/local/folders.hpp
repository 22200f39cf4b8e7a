#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/result.hpp"
#include "shell/json.hpp"

// The folders of local separation below the app data folder, the sidecar lookup, the installed
// runtime variant and the ".version" marker of an installed model:
//   runtime/separator-py/<pinned tag>/{cuda,cpu}   one unpacked runtime archive per variant
//   runtime/models/separation/<id>/                <id>.yaml, <id>.ckpt and .version
namespace velmiran::local_sep {

inline constexpr std::string_view pinned_runtime_tag = "torch2.9-msst-c0197a0b-mps1";
// The sidecar executable, at the root of a variant folder or in a sub-folder of the same name.
inline constexpr std::string_view sidecar_name = "velmiran-separator-py";

// "runtime", created with its parents. Error: "mkdir runtime: {}".
Result<std::filesystem::path> runtime_root_dir(const std::filesystem::path& data);
// "runtime/models/separation", created. Errors: those above, "mkdir models: {}".
Result<std::filesystem::path> separation_models_dir(const std::filesystem::path& data);
// "runtime/separator-py/<pinned tag>" (only the runtime root is created).
Result<std::filesystem::path> pinned_build_dir(const std::filesystem::path& data);

// The sidecar of one variant folder: `<folder>/velmiran-separator-py`, else
// `<folder>/velmiran-separator-py/velmiran-separator-py`; each must be a regular file.
std::optional<std::filesystem::path> sidecar_executable(const std::filesystem::path& variant_dir);
// The sidecar of the pinned build, cuda first; none when neither variant holds it.
std::optional<std::filesystem::path> installed_sidecar_path(const std::filesystem::path& data);
// "cuda" or "cpu": the first variant of the build folder that holds the sidecar.
std::optional<std::string> installed_runtime_variant(const std::filesystem::path& build_dir);

// "cuda" when the machine has an NVIDIA adapter, else "cpu".
std::string needed_variant();
// An installed variant serves when it is the needed one, or cuda (which serves any machine).
bool runtime_serves(const std::optional<std::string>& installed, std::string_view needed);

// An id usable as one path component: not empty, without "/", "\", ":" or "..".
// Error: "invalid id: {}".
Result<Nothing> validate_asset_id(std::string_view id);

// The trimmed text of `<model folder>/.version`; none when missing, unreadable or not UTF-8.
std::optional<std::string> read_model_marker(const std::filesystem::path& model_dir);

struct RuntimeStatus {
  std::optional<std::string> installed_variant;
  std::string needed_variant;
  std::uint64_t needed_bytes = 0;
};

shell::Json encode(const RuntimeStatus& status);

}  // namespace velmiran::local_sep
