// The pure rules of local separation: ids, manifests, catalogue, sample rates, GPU names,
// progress lines, partial-file names and the pipeline file's steps.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "separation/local/catalog.hpp"
#include "separation/local/download.hpp"
#include "separation/local/folders.hpp"
#include "separation/local/gpu.hpp"
#include "separation/local/manifest.hpp"
#include "separation/local/run.hpp"
#include "separation/local/sidecar_event.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmiran::local_sep;

// Checks the rules that turn text, names and JSON into separation records, mostly through tables
// of inputs and exact expected results. The tests are independent of one another; those for
// statuses and pipeline steps first lay out a small models folder, because their results depend on
// which files exist. Failures are compared by their full message, so a changed wording breaks a
// test just as a changed rule does. The helper at the top gives a readable text for either
// outcome.
std::string error_text(const auto& result) {
  // The parameter is auto, so the error's type is a dependent one and get needs the template
  // keyword to parse.
  return result.ok() ? "(read)" : result.error().value.template get<std::string>();
}

TEST(LocalSepIds, RefuseWhatCouldLeaveTheFolder) {
  // Two dots in a row are refused wherever they stand, even in "a..b" where they couldn't climb a
  // folder; the single dots of "model.v2.final" pass.
  for (const char* id : {"", "a/b", "a\\b", "c:x", "..", "..a", "a..b", "a.."}) {
    EXPECT_EQ(error_text(validate_asset_id(id)), std::string("invalid id: ") + id) << id;
  }
  for (const char* id : {"mdx_23c", "model.v2.final", "M1"}) {
    EXPECT_TRUE(validate_asset_id(id).ok()) << id;
  }
}

constexpr const char* file_ref = R"({"url":"u","sha256":"h","bytes":5})";

TEST(LocalSepManifests, ReadUnderTheStrictRules) {
  struct Case {
    std::string text;
    std::string expected;  // the error, or "" when the document reads
  };
  // The smallest document that reads: the cases below add text after it or change one thing in it.
  const std::string runtime = R"({"version":"v","variants":{"cpu":)" + std::string(file_ref) + "}}";
  // Space after the document is fine, a second value is not. "bytes" may be left out but may not
  // be null, negative, fractional or a string. Unknown fields are skipped at any depth shown here,
  // while a known field given twice is an error. The 130 nested brackets fail on depth, before
  // their wrong type is reported.
  const std::vector<Case> runtime_cases = {
      {runtime, ""},
      {runtime + "\n", ""},
      {runtime + "{}", "trailing characters"},
      {R"({"version":"v","variants":{"cpu":{"url":"u","sha256":"h"}}})", ""},
      {R"({"version":"v","variants":{"cpu":{"url":"u","sha256":"h","bytes":null}}})",
       "invalid type: null, expected u64"},
      {R"({"version":"v","variants":{"cpu":{"url":"u","sha256":"h","bytes":-1}}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"version":"v","variants":{"cpu":{"url":"u","sha256":"h","bytes":1.5}}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"version":"v","variants":{"cpu":{"url":"u","sha256":"h","bytes":"5"}}})",
       "invalid type: string \"5\", expected u64"},
      {R"({"version":"v","variants":{"cpu":{"url":"u","url":"w","sha256":"h"}}})",
       "duplicate field `url`"},
      {R"({"version":"v","variants":{"cpu":5}})",
       "invalid type: integer `5`, expected struct FileRef"},
      {R"({"variants":{}})", "missing field `version`"},
      {R"({"version":"v","variants":{},"extra":{"deep":[{"x":[1,{"y":2}]}]}})", ""},
      {std::string(130, '[') + std::string(130, ']'), "recursion limit exceeded"},
  };
  for (const auto& [text, expected] : runtime_cases) {
    const auto read = read_runtime_manifest(text);
    // A successful read is mapped to "" so that it matches the empty expectation; error_text alone
    // would give "(read)".
    EXPECT_EQ(read.ok() ? "" : error_text(read), expected) << text;
  }

  // "cpu" twice in the variants map: the later file wins.
  const auto twice = read_runtime_manifest(
      R"({"version":"v","variants":{"cpu":{"url":"a","sha256":"h"},"cpu":{"url":"b","sha256":"h"}}})");
  // Variants are a map with free keys, so a repeated key is accepted here, unlike a repeated named
  // field such as "url" above.
  ASSERT_TRUE(twice.ok()) << error_text(twice);
  EXPECT_EQ(twice.value().variants.at("cpu").url, "b");
  // A file without "bytes" reads as size 0, so 0 can mean that the size is unknown.
  EXPECT_EQ(twice.value().variants.at("cpu").bytes, 0u);

  const std::string model = R"({"id":"a","displayName":"A","version":"1","files":{"yaml":)" +
                            std::string(file_ref) + R"(,"ckpt":)" + file_ref + "}}";
  // "pipelines" may be missing but "models" may not. Field names are case-sensitive: "displayname"
  // is skipped as unknown, and the error is then the missing "displayName". A null "steps" counts
  // as present, an absent one does not.
  const std::vector<Case> models_cases = {
      {R"({"models":[)" + model + "]}", ""},
      {R"({"pipelines":[]})", "missing field `models`"},
      {R"({"models":[{"id":"a","displayname":"A","version":"1","files":{"yaml":)" +
           std::string(file_ref) + R"(,"ckpt":)" + file_ref + "}}]}",
       "missing field `displayName`"},
      {R"({"models":[],"pipelines":[{"id":"p","displayName":"P","steps":null}]})", ""},
      {R"({"models":[],"pipelines":[{"id":"p","displayName":"P"}]})", "missing field `steps`"},
      {R"({"models":5})", "invalid type: integer `5`, expected a sequence"},
      {R"({"models":[],"models":[]})", "duplicate field `models`"},
  };
  for (const auto& [text, expected] : models_cases) {
    const auto read = read_models_manifest(text);
    EXPECT_EQ(read.ok() ? "" : error_text(read), expected) << text;
  }
}

TEST(LocalSepCatalog, PipelineModelIdsAndStatuses) {
  const auto steps = shell::Json::parse(
      R"([{"op":"separate","model":"a"},{"op":"mix"},{"op":"separate","model":"b"},
          {"op":"separate","model":"a"},{"op":"Separate","model":"c"},{"op":"separate","model":3},
          "text"])");
  // Each model is listed once, in order of first use. The step without a model, the capitalised
  // op, the numeric model and the bare string are passed over without an error.
  EXPECT_EQ(pipeline_model_ids({"p", "P", steps}), (std::vector<std::string>{"a", "b"}));
  // Steps that aren't an array, whether an object or null, give no ids rather than a failure.
  EXPECT_TRUE(pipeline_model_ids({"p", "P", shell::Json::object()}).empty());
  EXPECT_TRUE(pipeline_model_ids({"p", "P", nullptr}).empty());

  const auto models_dir = testing_support::temporary_home.fresh_folder("statuses");
  const auto marker = [&](const std::string& id, const std::string& text) {
    fs::create_directories(models_dir / id);
    std::ofstream(models_dir / id / ".version", std::ios::binary) << text;
  };
  // The line ending is trimmed before comparing, so this marker equals version 2.1 and the model
  // counts as installed.
  marker("current", "2.1\r\n");
  // The whole text must match: a marker that merely begins with the wanted version isn't enough.
  marker("other", "2.1x");
  marker("empty", "");
  const auto entry = [](std::string id) {
    // The two sizes differ so that the expected ckptBytes of 0 proves the second file is reported,
    // not the yaml's 1.
    return ModelEntry{id, "Nom " + id, "2.1", {{"u", "h", 1}, {"u", "h", 0}}};
  };
  const auto statuses = model_statuses(
      {entry("current"), entry("other"), entry("empty"), entry("absent"), entry("../current")},
      models_dir);
  const auto json = [&](std::size_t i) { return encode(statuses[i]).dump(); };
  EXPECT_EQ(json(0),
            R"({"id":"current","displayName":"Nom current","version":"2.1","installed":true,)"
            R"("installedVersion":"2.1","ckptBytes":0})");
  EXPECT_EQ(json(1).find(R"("installed":false,"installedVersion":"2.1x")") != std::string::npos,
            true);
  // An empty marker is reported as "", whereas null below means that no version could be read at
  // all.
  EXPECT_NE(json(2).find(R"("installed":false,"installedVersion":"")"), std::string::npos);
  EXPECT_NE(json(3).find(R"("installed":false,"installedVersion":null)"), std::string::npos);
  // An id that breaks the id rules is still listed, as not installed, and doesn't fail the whole
  // list.
  EXPECT_NE(json(4).find(R"("installed":false,"installedVersion":null)"), std::string::npos);
}

TEST(LocalSepCatalog, SampleRateFromYamlLines) {
  struct Case {
    std::string yaml;
    // Empty when no line gives a usable rate, which is not the same as a rate of 0.
    std::optional<std::uint32_t> rate;
  };
  // The key must open its line once blanks are trimmed, Unicode ones included, with its exact case
  // and the colon right after it. The first usable line wins, so 44100 beats 48000, and a comment
  // after the number is ignored. Signs other than plus, quotes and 4294967296, one more than 32
  // bits can hold, give no rate.
  const std::vector<Case> cases = {
      {"model:\n  audio:\n    sample_rate: 44100\r\n", 44100},
      {"sample_rate:44100", 44100},
      {"sample_rate: +44100", 44100},
      {"sample_rate: 0", 0},
      {"sample_rate: 44100 # hz\nsample_rate: 48000", 48000},
      {"sample_rate: -1\nsample_rate: \"48000\"\nsample_rate: 4294967296", std::nullopt},
      {"sample_rate: 4294967295", 4294967295u},
      {"# sample_rate: 1\ntarget_sample_rate: 2\nSample_rate: 3\nsample_rate : 4", std::nullopt},
      {"\u00a0sample_rate:\u3000 22050\u2003", 22050},
      {"", std::nullopt},
  };
  for (const auto& [yaml, rate] : cases) EXPECT_EQ(model_sample_rate_from_yaml(yaml), rate) << yaml;
}

TEST(LocalSepGpu, ClassifiesAdapterNames) {
  struct Case {
    std::string names;
    bool nvidia;
    bool other;
  };
  // Each line is judged alone, so two adapters can set both flags, but a line that names NVIDIA in
  // any case counts only as that: "NVIDIA AMD hybrid" leaves other false. The name Intel by itself
  // isn't enough; the UHD and HD Graphics lines count, "Intel Corporation Display" doesn't.
  const std::vector<Case> cases = {
      {"NVIDIA GeForce RTX 3060\r\nIntel(R) UHD Graphics 770\r\n", true, true},
      {"AMD Radeon RX 6700 XT", false, true},
      {"Intel(R) HD Graphics 4000", false, true},
      {"Intel Corporation Display", false, false},
      {"NVIDIA AMD hybrid", true, false},
      {"Microsoft Basic Display Adapter", false, false},
      {"\n  \n", false, false},
      {"nVidia Quadro", true, false},
  };
  for (const auto& [names, nvidia, other] : cases) {
    const auto info = classify_gpu_names(names);
    EXPECT_EQ(info.has_nvidia, nvidia) << names;
    EXPECT_EQ(info.has_other_gpu, other) << names;
  }
  // This machine has no NVIDIA adapter: the cpu variant is the one it needs.
  override_gpu_names(std::nullopt);
  EXPECT_FALSE(detect_gpus().has_nvidia);
  EXPECT_EQ(needed_variant(), "cpu");
  EXPECT_EQ(encode(classify_gpu_names("NVIDIA")).dump(),
            R"({"hasNvidia":true,"hasOtherGpu":false})");
}

TEST(LocalSepSidecarEvents, ReadLines) {
  struct Case {
    std::string line;
    std::string payload;  // "" for no event
  };
  // The three stage fields may be absent and then become 0, 0 and "", but a null label is refused.
  // Unknown fields such as "eta" are dropped, and the payload has a fixed field order whatever the
  // line's order. Percent must be a whole number of at least 0, and a missing or repeated field,
  // trailing text or a chunk beyond 32 bits loses the event.
  const std::vector<Case> cases = {
      {R"({"phase":"inferring","chunk":3,"chunkCount":10,"percent":30})",
       R"({"phase":"inferring","chunk":3,"chunkCount":10,"percent":30,"stage":0,"stageCount":0,"stageLabel":""})"},
      {R"({"eta":1.5,"phase":"loading","chunk":0,"chunkCount":1,"percent":0,"stage":1,"stageCount":2,"stageLabel":"m1"})",
       R"({"phase":"loading","chunk":0,"chunkCount":1,"percent":0,"stage":1,"stageCount":2,"stageLabel":"m1"})"},
      {R"({"phase":"x","chunk":1,"chunkCount":1,"percent":12.5})", ""},
      {R"({"phase":"x","chunk":1,"chunkCount":1,"percent":-1})", ""},
      {R"({"phase":"x","chunkCount":1,"percent":1})", ""},
      {R"({"phase":"x","chunk":1,"chunkCount":1,"percent":1,"stage":1,"stage":2})", ""},
      {R"({"phase":"x","chunk":1,"chunkCount":1,"percent":1} x)", ""},
      {R"({"phase":"x","chunk":1,"chunkCount":1,"percent":1,"stageLabel":null})", ""},
      {R"({"phase":"x","chunk":4294967296,"chunkCount":1,"percent":1})", ""},
      {"not json", ""},
  };
  for (const auto& [line, payload] : cases) {
    // A bad line gives no event rather than an error, so other output between the progress lines
    // does no harm.
    const auto event = read_sidecar_event(line);
    EXPECT_EQ(event ? encode(*event).dump() : "", payload) << line;
  }
}

TEST(LocalSepPartialFiles, NameAndPercent) {
  // Only the last extension is replaced: ".zip" goes and ".dl.tmp" stays.
  EXPECT_EQ(partial_path("/a/runtime.dl.tmp.zip"), "/a/runtime.dl.tmp.part");
  EXPECT_EQ(partial_path("/a/m.ckpt.download.tmp"), "/a/m.ckpt.download.part");
  // A leading dot doesn't start an extension, so ".part" is added to the full name.
  EXPECT_EQ(partial_path("/a/.hidden"), "/a/.hidden.part");
  EXPECT_EQ(partial_path("/a/plain"), "/a/plain.part");
  EXPECT_EQ(percent_of(1, 3), 33u);
  // An unknown total of 0 gives 0 percent instead of a division by zero.
  EXPECT_EQ(percent_of(5, 0), 0u);
  // 7 of 5 would be 140 percent; the result is capped at 100.
  EXPECT_EQ(percent_of(7, 5), 100u);
}

TEST(LocalSepPipelineFile, SeparateStepsNameTheInstalledFiles) {
  const auto models_dir = testing_support::temporary_home.fresh_folder("pipeline-models");
  fs::create_directories(models_dir / "a");
  // Both files are named after the model's id inside its folder, and the rewritten step points to
  // exactly these paths.
  std::ofstream(models_dir / "a" / "a.yaml") << "y";
  std::ofstream(models_dir / "a" / "a.ckpt") << "c";
  const auto steps = shell::Json::parse(
      R"([{"op":"separate","model":"a","k":1},{"op":"Separate","model":"zz"},{"op":"mix"}])");
  const auto rewritten = velmiran::local_sep::pipeline_steps_for_sidecar(steps, models_dir);
  ASSERT_TRUE(rewritten.ok()) << error_text(rewritten);
  const auto yaml = (models_dir / "a" / "a.yaml").string();
  const auto ckpt = (models_dir / "a" / "a.ckpt").string();
  // "model" is gone, "ckpt" stands in its place and "yaml" comes last, while the extra "k" is
  // kept. The order counts because the dump is compared as text. The "Separate" step passes
  // unchanged although zz isn't installed, since only the exact op is rewritten.
  EXPECT_EQ(rewritten.value().dump(), R"([{"op":"separate","ckpt":")" + ckpt +
                                          R"(","k":1,"yaml":")" + yaml +
                                          R"("},{"op":"Separate","model":"zz"},{"op":"mix"}])");

  struct Case {
    const char* steps;
    const char* error;
  };
  // A model of the wrong type and an absent one share a message. The id is checked as well, so
  // "../a" is reported as invalid and not as a model that isn't installed.
  for (const auto& [text, error] : std::vector<Case>{
           {R"([{"op":"separate","model":3}])", "pipeline separate step missing model"},
           {R"([{"op":"separate"}])", "pipeline separate step missing model"},
           {R"([{"op":"separate","model":"b"}])", "model not installed: b"},
           {R"([{"op":"separate","model":"../a"}])", "invalid id: ../a"}}) {
    EXPECT_EQ(error_text(pipeline_steps_for_sidecar(shell::Json::parse(text), models_dir)), error);
  }
  // Steps that aren't an array are handed back as they are.
  EXPECT_EQ(pipeline_steps_for_sidecar("raw", models_dir).value(), "raw");
}

}  // namespace
