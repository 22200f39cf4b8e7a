/*
 * Installs the separation runtime and models and reports the runtime's state. Each install reads a
 * manifest, downloads to a temporary name, checks the SHA-256 and puts the content in place after
 * that. What marks an install as present is the sidecar for a runtime and the ".version" file for
 * a model. The work on a target folder runs under its DestinationLock, and the presence test is
 * made once the lock is held, so a call that waited does not download again.
 */
#include "separation/local/install.hpp"

#include "platform/digest_check.hpp"
#include "platform/file_replace.hpp"
#include "platform/private_temp.hpp"
#include "platform/zip_extract.hpp"
#include "separation/local/manifest.hpp"

namespace velmiran::local_sep {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view verify_event = "local-separation://verify-progress";

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

Result<Nothing> check_pinned_tag(const RuntimeManifest& manifest) {
  // The build folder is named after the pinned tag, so an archive of another version would end up
  // under the wrong name.
  if (manifest.version == pinned_runtime_tag) return Nothing{};
  return "runtime version " + manifest.version + " != expected " + std::string(pinned_runtime_tag);
}

Result<FileRef> variant_file(const RuntimeManifest& manifest, const std::string& variant) {
  const auto found = manifest.variants.find(variant);
  if (found == manifest.variants.end()) return "runtime variant " + variant + " not in manifest";
  return found->second;
}

// Downloads, checks and unpacks one variant into its folder of the build folder; the archive
// is deleted whatever happens once it is complete.
Result<Nothing> download_separation_runtime(const Context& context, const fs::path& build_dir,
                                            const std::string& variant, const FileRef& file) {
  const auto target = build_dir / variant;
  const DestinationLock lock(target);
  if (sidecar_executable(target)) return Nothing{};  // another call installed it meanwhile
  std::error_code error;
  fs::create_directories(build_dir, error);
  if (error) return "mkdir runtime parent: " + error.message();
  const auto archive = build_dir / "runtime.download.tmp.zip";
  auto downloaded =
      download_with_events(context.emit, file.url, archive, variant,
                           "local-separation://runtime-download-progress", context.limits);
  // The archive does not exist yet at this point, but "runtime.download.tmp.part" may, and the
  // next call continues from it.
  if (!downloaded.ok()) return downloaded;
  // The lambda gives its early returns a single way out, so the archive is removed after a failed
  // check or unpacking too.
  auto installed = [&]() -> Result<Nothing> {
    auto verified =
        verify_sha256(archive, file.sha256,
                      FileProgressReporter(context.emit, std::string(verify_event), variant));
    if (!verified.ok()) return verified;
    // Files left in the folder would mix with the new ones. It is cleared after the digest check,
    // so a bad archive does not cost the existing content.
    platform::remove_tree_quietly(target);
    fs::create_directories(target, error);
    if (error) return "mkdir runtime dir: " + error.message();
    return extract_zip(
        archive, target,
        FileProgressReporter(context.emit, "local-separation://runtime-install-progress", variant));
  }();
  remove_quietly(archive);
  return installed;
}

// One model file: downloaded to "<name>.download.tmp", checked, moved to "<name>".
Result<Nothing> download_separation_model(const Context& context, const FileRef& file,
                                          const fs::path& folder, const std::string& name) {
  // Keeping the extension inside the temporary name gives the yaml and the ckpt different partial
  // files.
  const auto temporary = folder / (name + ".download.tmp");
  auto downloaded =
      download_with_events(context.emit, file.url, temporary, name,
                           "local-separation://model-download-progress", context.limits);
  if (!downloaded.ok()) return downloaded;
  auto verified = verify_sha256(
      temporary, file.sha256, FileProgressReporter(context.emit, std::string(verify_event), name));
  if (!verified.ok()) {
    // A file with the wrong digest is dropped, so the next call fetches it afresh.
    remove_quietly(temporary);
    return verified;
  }
  std::error_code error;
  // A rename within the folder replaces the older file in one step, so the final name does not
  // show a half-written file.
  fs::rename(temporary, folder / name, error);
  if (error) {
    remove_quietly(temporary);
    return "place " + name + ": " + error.message();
  }
  return Nothing{};
}

}  // namespace

Result<RuntimeStatus> runtime_status(const Context& context) {
  auto build = pinned_build_dir(context.data);
  if (!build.ok()) return build.error();
  RuntimeStatus status{installed_runtime_variant(build.value()), needed_variant(), 0};
  // When the installed variant serves, the answer needs no network and the needed bytes stay 0.
  if (runtime_serves(status.installed_variant, status.needed_variant)) return status;
  auto manifest = fetch_runtime_manifest(context.origin);
  // An unreachable manifest is not an error here: the variants are still reported, with 0 for the
  // unknown size.
  if (!manifest.ok()) return status;
  if (auto file = variant_file(manifest.value(), status.needed_variant); file.ok()) {
    status.needed_bytes = file.value().bytes;
  }
  return status;
}

Result<Nothing> ensure_runtime(const Context& context) {
  // Either variant is enough, so a cpu runtime on an NVIDIA machine stays as it is; moving it to
  // cuda is upgrade_runtime_cuda's work.
  if (installed_sidecar_path(context.data)) return Nothing{};
  auto manifest = fetch_runtime_manifest(context.origin);
  if (!manifest.ok()) return manifest.error();
  if (auto pinned = check_pinned_tag(manifest.value()); !pinned.ok()) return pinned;
  const auto variant = needed_variant();
  auto file = variant_file(manifest.value(), variant);
  if (!file.ok()) return file.error();
  auto build = pinned_build_dir(context.data);
  if (!build.ok()) return build.error();
  return download_separation_runtime(context, build.value(), variant, file.value());
}

Result<Nothing> upgrade_runtime_cuda(const Context& context) {
  auto build = pinned_build_dir(context.data);
  if (!build.ok()) return build.error();
  // With cuda already in place the download is skipped, and the call just clears away the cpu
  // variant.
  if (!sidecar_executable(build.value() / "cuda")) {
    auto manifest = fetch_runtime_manifest(context.origin);
    if (!manifest.ok()) return manifest.error();
    if (auto pinned = check_pinned_tag(manifest.value()); !pinned.ok()) return pinned;
    auto file = variant_file(manifest.value(), "cuda");
    if (!file.ok()) return file.error();
    auto installed = download_separation_runtime(context, build.value(), "cuda", file.value());
    if (!installed.ok()) return installed;
  }
  // Removed last, so a failed cuda download leaves the cpu runtime usable. Should the removal fail
  // quietly, the lookups still pick cuda first.
  platform::remove_tree_quietly(build.value() / "cpu");
  return Nothing{};
}

Result<Nothing> ensure_model(const Context& context, const std::string& model_id) {
  // Checked before anything else because the id becomes a folder name and part of the file names
  // below.
  if (auto valid = validate_asset_id(model_id); !valid.ok()) return valid;
  auto manifest = fetch_models_manifest(context.origin);
  if (!manifest.ok()) return manifest.error();
  auto model = find_model(manifest.value(), model_id);
  if (!model.ok()) return model.error();
  auto models_dir = separation_models_dir(context.data);
  if (!models_dir.ok()) return models_dir.error();
  const auto folder = models_dir.value() / model_id;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return "mkdir model dir: " + error.message();
  const DestinationLock lock(folder);
  // A missing marker compares unequal to any version and leads to an install. With marker "1" and
  // manifest "2", both files are downloaded again.
  if (read_model_marker(folder) == model.value().version) return Nothing{};
  for (const auto& [file, name] : {std::pair{model.value().files.yaml, model_id + ".yaml"},
                                   std::pair{model.value().files.ckpt, model_id + ".ckpt"}}) {
    auto installed = download_separation_model(context, file, folder, name);
    if (!installed.ok()) return installed;
  }
  // Written after both files are in place: an install that breaks off earlier does not record the
  // new version, so the next call repeats it.
  auto written = replace_file_contents(folder / ".version", model.value().version);
  if (!written.ok()) return "write .version: " + written.error().value.get<std::string>();
  return Nothing{};
}

}  // namespace velmiran::local_sep
