/*
 * Puts a LanguageTool server and its Java runtime on disk and tells whether they are there.
 * Nothing is remembered in memory: the two files looked for under the data folder are the record,
 * so both the status and the installation begin by looking at the disk. When a file is missing,
 * the manifest of the download host gives the address, digest and size of the archive. The
 * installation then downloads that archive, checks it, unpacks it over the variant folder and
 * finally clears out other versions.
 */
#include "speech/grammar_runtime.hpp"

#include "platform/digest_check.hpp"
#include "platform/download_origin.hpp"
#include "platform/http_request.hpp"
#include "platform/zip_extract.hpp"
#include "separation/local/download.hpp"

namespace velmiran {
namespace {

// The name is fixed, so a later attempt finds the partial file of an earlier one.
constexpr std::string_view archive_name = "grammar.download.tmp.zip";

// The link itself is examined, not its target, so a symbolic link in place of the file gives
// false, as does a missing path.
bool is_plain_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular;
}

// The verification's and the unpacking's events: at most every 100 ms, and always at the end.
local_sep::FileProgressReporter progress_reporter(const EventSink& events, std::string event) {
  return {events, std::move(event), std::string(grammar_variant)};
}

// Clean-up is best effort: a folder that cannot be listed or removed is passed over and the
// installation still succeeds.
void purge_old_grammar_versions(const std::filesystem::path& data_root) {
  auto root = grammar_root_dir(data_root);
  if (!root.ok()) return;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root.value(), error)) {
    std::error_code ignored;
    // Loose files stay, and so does the folder of the current tag: beside "lt6.6-jre17-fr1", a
    // folder "old" goes and a file "notes.txt" remains.
    if (entry.path().filename() == grammar_runtime_tag || !entry.is_directory(ignored)) continue;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

// Checks the archive, then replaces the variant folder with its contents.
Result<Nothing> install_archive(const std::filesystem::path& archive,
                                const std::filesystem::path& variant_dir,
                                const GrammarFileRef& file, const EventSink& events) {
  // The digest comes first, so a damaged archive is refused while the previous variant folder is
  // still untouched.
  auto verified =
      verify_sha256(archive, file.sha256, progress_reporter(events, "grammar://verify-progress"));
  if (!verified.ok()) return verified;
  std::error_code error;
  // Unpacking starts from an empty folder, or files of an earlier, incomplete installation would
  // mix with the new ones.
  std::filesystem::remove_all(variant_dir, error);
  std::filesystem::create_directories(variant_dir, error);
  if (error) return "mkdir variant: " + error.message();
  return extract_zip(archive, variant_dir, progress_reporter(events, "grammar://install-progress"));
}

}  // namespace

GrammarRuntimePlace grammar_runtime_place(const shell::App& app) {
  return {app.paths().data, download_origin()};
}

Result<std::filesystem::path> grammar_root_dir(const std::filesystem::path& data_root) {
  const auto root = data_root / "runtime" / "grammar-lt";
  std::error_code error;
  // A folder that already exists is no error. Since the other path functions come through here,
  // even a status query creates it.
  std::filesystem::create_directories(root, error);
  if (error) return "mkdir grammar-lt: " + error.message();
  return root;
}

Result<std::filesystem::path> grammar_variant_dir(const std::filesystem::path& data_root) {
  auto root = grammar_root_dir(data_root);
  if (!root.ok()) return root;
  // Composes the path without creating its last two levels. With the tag in it, a program built
  // for a new tag finds nothing installed and downloads again.
  return root.value() / grammar_runtime_tag / grammar_variant;
}

std::optional<std::filesystem::path> grammar_java_path(const std::filesystem::path& data_root) {
  auto variant = grammar_variant_dir(data_root);
  if (!variant.ok()) return std::nullopt;
  auto java = variant.value() / "jre" / "bin" / "java";
  if (!is_plain_file(java)) return std::nullopt;
  return java;
}

std::optional<std::filesystem::path> grammar_lt_dir(const std::filesystem::path& data_root) {
  auto variant = grammar_variant_dir(data_root);
  if (!variant.ok()) return std::nullopt;
  auto lt = variant.value() / "lt";
  // The jar is tested but its folder is returned, because the server is run from that folder and
  // names the jar relative to it.
  if (!is_plain_file(lt / "languagetool-server.jar")) return std::nullopt;
  return lt;
}

Result<GrammarManifest> fetch_grammar_manifest(const std::string& download_origin) {
  auto answer = fetch_download_manifest(download_origin + "/grammar/languagetool-runtime.json");
  if (!answer.ok()) {
    return "grammar manifest GET: " + answer.error().value.get<std::string>();
  }
  const auto status = answer.value().status;
  // An HTTP error still counts as an answer, so the status is tested before the body; an error
  // page would otherwise be reported as a parse failure.
  if (status < 200 || status > 299) {
    return "grammar manifest status " + platform::status_with_reason(status);
  }
  try {
    const auto json = shell::Json::parse(answer.value().body);
    GrammarManifest manifest{json.at("version").get<std::string>(), {}};
    // A missing key or a value of the wrong type throws, so one malformed variant rejects the
    // whole manifest, even when another one is needed.
    for (const auto& [key, file] : json.at("variants").items()) {
      manifest.variants[key] = {file.at("url").get<std::string>(),
                                file.at("sha256").get<std::string>(),
                                file.at("bytes").get<std::uint64_t>()};
    }
    return manifest;
  } catch (const shell::Json::exception& error) {
    return std::string("grammar manifest parse: ") + error.what();
  }
}

shell::Json encode(const GrammarRuntimeStatus& status) {
  shell::Json json = shell::Json::object();
  json["installed"] = status.installed;
  json["running"] = status.running;
  json["neededVariant"] = grammar_variant;
  json["neededBytes"] = status.needed_bytes;
  return json;
}

GrammarRuntimeStatus grammar_runtime_status(const GrammarRuntimePlace& place, bool running) {
  GrammarRuntimeStatus status;
  status.installed = grammar_java_path(place.data_root) && grammar_lt_dir(place.data_root);
  status.running = running;
  // An installed runtime needs no request, and its needed_bytes stays 0. Callers must read
  // `installed` to tell that 0 from an unknown size.
  if (status.installed) return status;
  const auto manifest = fetch_grammar_manifest(place.download_origin);
  if (!manifest.ok()) return status;
  const auto variant = manifest.value().variants.find(std::string(grammar_variant));
  if (variant != manifest.value().variants.end()) status.needed_bytes = variant->second.bytes;
  return status;
}

Result<Nothing> grammar_ensure_runtime(const GrammarRuntimePlace& place, const EventSink& events) {
  if (grammar_java_path(place.data_root) && grammar_lt_dir(place.data_root)) return Nothing{};
  auto manifest = fetch_grammar_manifest(place.download_origin);
  if (!manifest.ok()) return manifest.error();
  // The tag names the installation folder, so an archive of another version would be filed under
  // the wrong name and then pass for the expected one.
  if (manifest.value().version != grammar_runtime_tag) {
    return "grammar runtime version " + manifest.value().version + " != expected " +
           std::string(grammar_runtime_tag);
  }
  const auto variant = manifest.value().variants.find(std::string(grammar_variant));
  if (variant == manifest.value().variants.end()) {
    return "grammar variant " + std::string(grammar_variant) + " not in manifest";
  }
  auto variant_dir = grammar_variant_dir(place.data_root);
  if (!variant_dir.ok()) return variant_dir.error();
  // The archive lies beside the variant folder, not inside it, because install_archive empties
  // that folder before unpacking.
  const auto version_dir = variant_dir.value().parent_path();
  std::error_code error;
  std::filesystem::create_directories(version_dir, error);
  if (error) return "mkdir grammar version dir: " + error.message();

  const auto archive = version_dir / archive_name;
  // Resumes from the partial file an interrupted attempt left.
  auto downloaded = local_sep::download_with_events(
      events, variant->second.url, archive, grammar_variant, "grammar://runtime-download-progress",
      local_sep::download_limits());
  if (!downloaded.ok()) return downloaded;
  auto installed = install_archive(archive, variant_dir.value(), variant->second, events);
  // The archive goes whether or not the installation worked, so the next attempt does not resume
  // from a file that failed its check. A failed download returns earlier and keeps its partial
  // file.
  std::filesystem::remove(archive, error);
  if (!installed.ok()) return installed;
  // Reached only after a successful installation, so a failed upgrade leaves the older version's
  // folder in place.
  purge_old_grammar_versions(place.data_root);
  return Nothing{};
}

}  // namespace velmiran
