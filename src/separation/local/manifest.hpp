#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.hpp"
#include "shell/decode.hpp"
#include "shell/json.hpp"

// The two documents of the download host that say what local separation can download:
// "separation/separator-runtime.json" and "separation/separation-models.json".
namespace velmiran::local_sep {

struct FileRef {
  std::string url;
  std::string sha256;
  std::uint64_t bytes = 0;  // announced size; 0 when the document gives none
};

struct RuntimeManifest {
  std::string version;
  std::map<std::string, FileRef> variants;  // a name given twice keeps the later file
};

struct ModelFiles {
  FileRef yaml;
  FileRef ckpt;
};

struct ModelEntry {
  std::string id;
  std::string display_name;
  std::string version;
  ModelFiles files;
};

struct Pipeline {
  std::string id;
  std::string display_name;
  shell::Json steps;  // any value, member order kept
};

struct Manifest {
  std::vector<ModelEntry> models;
  std::vector<Pipeline> pipelines;
};

// Reading rules of both documents: unknown keys skipped at any depth, a defined key given twice
// ("duplicate field `x`"), a missing one ("missing field `x`"), a wrong type ("invalid type: …,
// expected struct FileRef"), text after the document ("trailing characters"), nesting deeper
// than 127 levels; no partial result.
Result<RuntimeManifest> read_runtime_manifest(std::string_view text);
Result<Manifest> read_models_manifest(std::string_view text);

// GETs of the two documents on the download host. Errors: "runtime manifest GET: {}", the
// client's text alone when the body breaks off, "runtime manifest parse: {}" (the status is not
// looked at); "manifest GET: {}", "manifest status {}", "manifest body: {}", "manifest parse: {}".
Result<RuntimeManifest> fetch_runtime_manifest(const std::string& origin);
Result<Manifest> fetch_models_manifest(const std::string& origin);

// The first model of the manifest with this id; "model not in manifest: {}".
Result<ModelEntry> find_model(const Manifest& manifest, std::string_view id);

}  // namespace velmiran::local_sep

namespace shell {

template <>
struct Decoder<velmiran::local_sep::FileRef> {
  static velmiran::local_sep::FileRef decode(const Json& value);
};
template <>
struct Decoder<velmiran::local_sep::ModelFiles> {
  static velmiran::local_sep::ModelFiles decode(const Json& value);
};
template <>
struct Decoder<velmiran::local_sep::ModelEntry> {
  static velmiran::local_sep::ModelEntry decode(const Json& value);
};
template <>
struct Decoder<velmiran::local_sep::Pipeline> {
  static velmiran::local_sep::Pipeline decode(const Json& value);
};

}  // namespace shell
