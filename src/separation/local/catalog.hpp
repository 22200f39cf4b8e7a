#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.hpp"
#include "separation/local/manifest.hpp"
#include "shell/json.hpp"

// What the page lists of local separation: the models with their installed state and the
// pipelines with the models they need.
namespace velmiran::local_sep {

struct ModelStatus {
  std::string id;
  std::string display_name;
  std::string version;
  bool installed = false;
  std::optional<std::string> installed_version;  // the trimmed ".version"
  std::uint64_t ckpt_bytes = 0;
};

struct PipelineSummary {
  std::string id;
  std::string display_name;
  std::vector<std::string> model_ids;
};

shell::Json encode(const ModelStatus& status);
shell::Json encode(const PipelineSummary& summary);

// One status per manifest model, in manifest order; an id that is not a safe path component is
// never joined into a path and lists as not installed.
std::vector<ModelStatus> model_statuses(const std::vector<ModelEntry>& models,
                                        const std::filesystem::path& models_dir);

// The string "model" of every step object whose "op" is "separate", each id once, in order of
// first occurrence; nothing when the steps are not an array.
std::vector<std::string> pipeline_model_ids(const Pipeline& pipeline);
std::vector<PipelineSummary> pipeline_summaries(const std::vector<Pipeline>& pipelines);

// The first line, trimmed, that begins with "sample_rate:" and whose rest (trimmed) is an
// optional "+" and digits within 32 bits.
std::optional<std::uint32_t> model_sample_rate_from_yaml(std::string_view yaml);

// The commands' work, given the download host's origin and the app data folder.
Result<shell::Json> list_catalog(const std::string& origin, const std::filesystem::path& data);
Result<shell::Json> list_models(const std::string& origin, const std::filesystem::path& data);
Result<shell::Json> list_pipelines(const std::string& origin);
// Errors: "invalid id: {}", the models folder's, "read yaml: {}", "sample_rate not found in yaml".
Result<std::uint32_t> model_sample_rate(const std::filesystem::path& data,
                                        const std::string& model_id);

}  // namespace velmiran::local_sep
