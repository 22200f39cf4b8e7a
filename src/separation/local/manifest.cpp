/*
 * Fetches the runtime and model manifests and turns their JSON into typed records. Text passes
 * through a nesting check, then a parse that also watches for repeated names, then the record
 * decoders at the end of the file, which report a bad shape by exception. read_document turns
 * those exceptions into error Results, and the fetch functions put a prefix before them that names
 * the failing stage. A document is accepted whole or not at all.
 */
#include "separation/local/manifest.hpp"

#include <optional>
#include <set>

#include "platform/download_origin.hpp"
#include "platform/http_request.hpp"

namespace velmiran::local_sep {
namespace {

constexpr std::size_t max_manifest_depth = 127;

// One open array or object of the document while it is parsed.
struct OpenValue {
  bool object = false;
  bool map = false;  // a map of the record ("variants"): a later name replaces an earlier one
  std::set<std::string> keys;
};

// `text` as JSON under the reading rules; `is_map(depth, key)` names the objects whose members
// are map entries rather than record fields.
template <class IsMap>
Result<shell::Json> parse_document(std::string_view text, IsMap is_map) {
  // Runs before the parser, so text nested too deeply is refused without building a value from it.
  if (!shell::nests_within(text, max_manifest_depth)) return "recursion limit exceeded";
  std::vector<OpenValue> open;
  std::string last_key;
  std::optional<std::string> repeated;
  // Follows the parser with a stack of open containers. Each object has its own name set, so two
  // sibling objects may both hold "url", while one object holding it twice is a repeat.
  const auto check = [&](int, shell::Json::parse_event_t event, shell::Json& parsed) {
    using Event = shell::Json::parse_event_t;
    if (event == Event::object_start || event == Event::array_start) {
      const bool object = event == Event::object_start;
      // is_map sees the number of containers already open, before this one is pushed. For
      // {"variants": {...}} the root gets depth 0 and the inner object depth 1 with last_key
      // "variants".
      open.push_back({object, object && is_map(open.size(), last_key), {}});
    } else if (event == Event::object_end || event == Event::array_end) {
      open.pop_back();
    } else if (event == Event::key) {
      last_key = parsed.get<std::string>();
      auto& keys = open.back();
      // Only the first repeat is kept and parsing goes on, so a syntax error further along is
      // reported in preference to the duplicate.
      if (!keys.map && !keys.keys.insert(last_key).second && !repeated) repeated = last_key;
    }
    return true;
  };
  try {
    auto json = shell::Json::parse(text, check, true);
    if (repeated) return "duplicate field `" + *repeated + "`";
    return json;
  } catch (const shell::Json::parse_error& error) {
    const std::string what = error.what();
    // The parser words this case as a syntax error expecting the end of input; it is mapped to the
    // fixed text, other parse errors keep the parser's own.
    if (what.find("expected end of input") != std::string::npos) return "trailing characters";
    return what;
  }
}

std::map<std::string, FileRef> read_variants(const shell::Json& value) {
  if (!value.is_object()) shell::wrong_type(value, "a map");
  std::map<std::string, FileRef> variants;
  // Assignment through the index lets a later entry win, in line with the duplicate check being
  // off for this object.
  for (const auto& [name, file] : value.items()) variants[name] = shell::decode<FileRef>(file);
  return variants;
}

RuntimeManifest read_runtime(const shell::Json& value) {
  const shell::RecordReader reader(value, "RuntimeManifest");
  auto version = reader.required<std::string>("version");
  return {std::move(version), read_variants(reader.required<shell::Json>("variants"))};
}

Manifest read_models(const shell::Json& value) {
  const shell::RecordReader reader(value, "Manifest");
  // "models" must be present, even if empty; a document without "pipelines" gives an empty list.
  return {reader.required<std::vector<ModelEntry>>("models"),
          reader.or_default<std::vector<Pipeline>>("pipelines", {})};
}

// `variants_map` is true just for the runtime document, so a "variants" object in the models
// document gets the ordinary duplicate check.
template <class Record>
Result<Record> read_document(std::string_view text, bool variants_map,
                             Record (*read)(const shell::Json&)) {
  auto json = parse_document(text, [variants_map](std::size_t depth, const std::string& key) {
    return variants_map && depth == 1 && key == "variants";
  });
  if (!json.ok()) return json.error();
  try {
    return read(json.value());
  } catch (const shell::DecodeError& error) {
    return std::string(error.what());
  }
}

// Passes a success through unchanged. The error value must hold a string, as the errors of
// read_document do.
template <class Record>
Result<Record> prefixed(Result<Record> read, std::string_view prefix) {
  if (read.ok()) return read;
  return std::string(prefix) + read.error().value.template get<std::string>();
}

}  // namespace

Result<RuntimeManifest> read_runtime_manifest(std::string_view text) {
  return read_document(text, true, read_runtime);
}

Result<Manifest> read_models_manifest(std::string_view text) {
  return read_document(text, false, read_models);
}

Result<RuntimeManifest> fetch_runtime_manifest(const std::string& origin) {
  auto answer = fetch_download_manifest(origin + "/separation/separator-runtime.json");
  if (!answer.ok()) {
    return "runtime manifest GET: " + answer.error().value.get<std::string>();
  }
  // The body is parsed whatever the status was, so an HTML error page surfaces here as a parse
  // error.
  return prefixed(read_runtime_manifest(answer.value().body), "runtime manifest parse: ");
}

Result<Manifest> fetch_models_manifest(const std::string& origin) {
  auto answer = fetch_download_manifest(origin + "/separation/separation-models.json");
  if (!answer.ok()) return "manifest GET: " + answer.error().value.get<std::string>();
  // Checked before parsing, so a 404 is reported as a status and not as malformed JSON.
  if (answer.value().status < 200 || answer.value().status > 299) {
    return "manifest status " + platform::status_with_reason(answer.value().status);
  }
  return prefixed(read_models_manifest(answer.value().body), "manifest parse: ");
}

Result<ModelEntry> find_model(const Manifest& manifest, std::string_view id) {
  for (const auto& model : manifest.models) {
    if (model.id == id) return model;
  }
  return "model not in manifest: " + std::string(id);
}

}  // namespace velmiran::local_sep

namespace shell {

using velmiran::local_sep::FileRef;
using velmiran::local_sep::ModelEntry;
using velmiran::local_sep::ModelFiles;
using velmiran::local_sep::Pipeline;

FileRef Decoder<FileRef>::decode(const Json& value) {
  const RecordReader reader(value, "FileRef");
  // Braced initialisers are evaluated left to right, so a record lacking both "url" and "sha256"
  // is reported for "url". Reordering the fields would change which error appears.
  return {reader.required<std::string>("url"), reader.required<std::string>("sha256"),
          reader.or_default<std::uint64_t>("bytes", 0)};
}

ModelFiles Decoder<ModelFiles>::decode(const Json& value) {
  const RecordReader reader(value, "ModelFiles");
  return {reader.required<FileRef>("yaml"), reader.required<FileRef>("ckpt")};
}

ModelEntry Decoder<ModelEntry>::decode(const Json& value) {
  const RecordReader reader(value, "ModelEntry");
  return {reader.required<std::string>("id"), reader.required<std::string>("displayName"),
          reader.required<std::string>("version"), reader.required<ModelFiles>("files")};
}

Pipeline Decoder<Pipeline>::decode(const Json& value) {
  const RecordReader reader(value, "Pipeline");
  // The steps stay raw JSON here; their shape is looked at when a pipeline is prepared for the
  // sidecar.
  return {reader.required<std::string>("id"), reader.required<std::string>("displayName"),
          reader.required<Json>("steps")};
}

}  // namespace shell
