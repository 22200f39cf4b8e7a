/*
 * Answers what models and pipelines exist and which models are installed. The manifest fetched
 * from the origin gives the entries, the version markers in the local models folder give the
 * installed state, and the encoders turn both into JSON. The sample rate lookup needs no manifest:
 * it reads the YAML file in the model's own folder. An error of the manifest or the folder ends a
 * call before any list is built.
 */
#include "separation/local/catalog.hpp"

#include <algorithm>
#include <charconv>

#include "platform/file_replace.hpp"
#include "platform/unicode_space.hpp"
#include "separation/local/folders.hpp"

namespace velmiran::local_sep {
namespace {

constexpr std::string_view sample_rate_key = "sample_rate:";

std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Digits only from here, so a minus sign or a unit gives no value; 4294967296 passes this test
  // but not the conversion below, as it exceeds 32 bits.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <class T>
shell::Json encode_list(const std::vector<T>& items) {
  // Created as an array, so that no items give [] and not null.
  shell::Json list = shell::Json::array();
  for (const auto& item : items) list.push_back(encode(item));
  return list;
}

}  // namespace

shell::Json encode(const ModelStatus& status) {
  shell::Json json = shell::Json::object();
  json["id"] = status.id;
  json["displayName"] = status.display_name;
  json["version"] = status.version;
  json["installed"] = status.installed;
  json["installedVersion"] =
      status.installed_version ? shell::Json(*status.installed_version) : shell::Json(nullptr);
  json["ckptBytes"] = status.ckpt_bytes;
  return json;
}

shell::Json encode(const PipelineSummary& summary) {
  shell::Json json = shell::Json::object();
  json["id"] = summary.id;
  json["displayName"] = summary.display_name;
  json["modelIds"] = summary.model_ids;
  return json;
}

std::vector<ModelStatus> model_statuses(const std::vector<ModelEntry>& models,
                                        const std::filesystem::path& models_dir) {
  std::vector<ModelStatus> statuses;
  for (const auto& model : models) {
    std::optional<std::string> marker;
    // An id that fails the check is not used as a path; the model is still listed, as not
    // installed.
    if (validate_asset_id(model.id).ok()) marker = read_model_marker(models_dir / model.id);
    // The comparison may stand beside the move because braces evaluate their elements from left to
    // right: `installed` is settled before the marker is moved out. A marker of another version
    // gives `installed` false with that version still shown.
    statuses.push_back({model.id, model.display_name, model.version,
                        marker && *marker == model.version, std::move(marker),
                        model.files.ckpt.bytes});
  }
  return statuses;
}

std::vector<std::string> pipeline_model_ids(const Pipeline& pipeline) {
  std::vector<std::string> ids;
  if (!pipeline.steps.is_array()) return ids;
  for (const auto& step : pipeline.steps) {
    if (!step.is_object()) continue;
    const auto op = step.find("op");
    const auto model = step.find("model");
    // The lookups are tested before they are dereferenced, so a step without these members, with
    // another op or with a model that is not a string is passed over.
    if (op == step.end() || *op != "separate" || model == step.end() || !model->is_string()) {
      continue;
    }
    auto id = model->get<std::string>();
    // Keeps the order of first use: steps with models a, b, a give {a, b}.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  return ids;
}

std::vector<PipelineSummary> pipeline_summaries(const std::vector<Pipeline>& pipelines) {
  std::vector<PipelineSummary> summaries;
  for (const auto& pipeline : pipelines) {
    summaries.push_back({pipeline.id, pipeline.display_name, pipeline_model_ids(pipeline)});
  }
  return summaries;
}

std::optional<std::uint32_t> model_sample_rate_from_yaml(std::string_view yaml) {
  while (!yaml.empty()) {
    const auto end = yaml.find('\n');
    auto line = yaml.substr(0, end);
    // Without a further newline the rest is the last line, and emptying the view ends the loop.
    yaml = end == std::string_view::npos ? std::string_view() : yaml.substr(end + 1);
    line = platform::trim_unicode_space(line);
    if (!line.starts_with(sample_rate_key)) continue;
    const auto rest = platform::trim_unicode_space(line.substr(sample_rate_key.size()));
    // A value that does not read does not end the search, which goes on to later lines. A line "
    // sample_rate: 44100" is trimmed, loses its key and gives 44100.
    if (auto rate = read_u32(rest)) return rate;
  }
  return std::nullopt;
}

Result<shell::Json> list_catalog(const std::string& origin, const std::filesystem::path& data) {
  auto manifest = fetch_models_manifest(origin);
  if (!manifest.ok()) return manifest.error();
  auto models_dir = separation_models_dir(data);
  if (!models_dir.ok()) return models_dir.error();
  shell::Json catalog = shell::Json::object();
  catalog["models"] = encode_list(model_statuses(manifest.value().models, models_dir.value()));
  catalog["pipelines"] = encode_list(pipeline_summaries(manifest.value().pipelines));
  return catalog;
}

Result<shell::Json> list_models(const std::string& origin, const std::filesystem::path& data) {
  auto manifest = fetch_models_manifest(origin);
  if (!manifest.ok()) return manifest.error();
  auto models_dir = separation_models_dir(data);
  if (!models_dir.ok()) return models_dir.error();
  return encode_list(model_statuses(manifest.value().models, models_dir.value()));
}

Result<shell::Json> list_pipelines(const std::string& origin) {
  auto manifest = fetch_models_manifest(origin);
  if (!manifest.ok()) return manifest.error();
  return encode_list(pipeline_summaries(manifest.value().pipelines));
}

Result<std::uint32_t> model_sample_rate(const std::filesystem::path& data,
                                        const std::string& model_id) {
  // Checked first because the id goes into the path twice, as folder and as file name.
  if (auto valid = validate_asset_id(model_id); !valid.ok()) return valid.error();
  auto models_dir = separation_models_dir(data);
  if (!models_dir.ok()) return models_dir.error();
  auto yaml = read_whole_file(models_dir.value() / model_id / (model_id + ".yaml"));
  if (!yaml.ok()) return "read yaml: " + yaml.error().value.get<std::string>();
  if (auto rate = model_sample_rate_from_yaml(yaml.value())) return *rate;
  return "sample_rate not found in yaml";
}

}  // namespace velmiran::local_sep
