/*
 * Moves one project's JPEG thumbnail between the local cache and the service. Upload reads the
 * cached file, checks its first bytes and sends it with a PUT; download fetches the picture,
 * applies the same check and stores it at the same cache path. Transport failures and unexpected
 * HTTP statuses come back as error text, while a 404 or a body that is not a JPEG leaves the cache
 * untouched and gives a result with `ok` false. The marker files are written last, after the
 * picture itself is in place.
 */
#include "cloud/thumbnails.hpp"

#include "cloud/http_client.hpp"
#include "media_cache/thumbnails.hpp"
#include "platform/file_replace.hpp"
#include "platform/join_text.hpp"

namespace velmiran {
namespace {

using namespace std::chrono_literals;

constexpr auto thumbnail_request_timeout = 60s;

}  // namespace

shell::Json encode(const CloudThumbnailResult& result) {
  return shell::Json{{"ok", result.ok}, {"changed", result.changed}};
}

// The size test comes first so that indexing bytes 0 and 1 stays in range. The casts matter where
// char is signed: the byte FF would read as -1 and never equal 0xFF.
Result<Nothing> check_jpeg(std::string_view bytes) {
  if (bytes.size() < 4) return "thumbnail too small";
  if (static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xD8) {
    return "not a JPEG (missing SOI magic)";
  }
  return Nothing{};
}

Result<Nothing> upload_cloud_thumbnail(const shell::App& app,
                                       const UploadCloudThumbnailArgs& args) {
  auto path = thumbnail_path(app, args.project_id);
  if (!path.ok()) return path.error();
  if (!names_regular_file(path.value())) return "thumbnail not cached";
  auto bytes = read_whole_file(path.value());
  if (!bytes.ok()) return "read thumbnail cache: " + bytes.error().value.get<std::string>();
  if (auto jpeg = check_jpeg(bytes.value()); !jpeg.ok()) return jpeg;
  // The base may end in slashes, which are trimmed so the path does not start with a double one.
  // Encoding keeps a "&" or "/" inside an id or key from changing the address.
  const auto url = join_text(
      trim_trailing_slashes(args.base_url), "/api/v1/projects/", percent_encode(args.project_id),
      "/media/thumbnail?shareMediaKey=", percent_encode(args.share_media_key));
  // The bytes are moved into the request, so `bytes` must not be used afterwards. Only the status
  // of the answer is needed, hence no body is read.
  const auto sent = send_cloud_request({.method = "PUT",
                                        .url = url,
                                        .bearer_token = args.bearer_token,
                                        .headers = {"Content-Type: image/jpeg"},
                                        .body = std::move(bytes.value()),
                                        .timeout = thumbnail_request_timeout,
                                        .read_body = false});
  if (const auto* failure = std::get_if<CloudFailure>(&sent)) {
    return "upload thumbnail: " + failure->text;
  }
  const auto status = std::get<CloudResponse>(sent).status;
  if (!is_success_status(status)) return join_text("upload thumbnail: HTTP ", status);
  print_stderr_line("[cloud_thumbnail] vignette uploadée pour " + args.project_id);
  return Nothing{};
}

Result<CloudThumbnailResult> download_cloud_thumbnail(const shell::App& app,
                                                      const DownloadCloudThumbnailArgs& args) {
  const auto got = send_cloud_request({.method = "GET",
                                       .url = args.url,
                                       .bearer_token = args.bearer_token,
                                       .timeout = thumbnail_request_timeout});
  if (const auto* failure = std::get_if<CloudFailure>(&got)) {
    // The failure's status picks the wording: 0 names the download as a whole, another value names
    // the body.
    return (failure->status == 0 ? "download thumbnail: " : "download thumbnail body: ") +
           failure->text;
  }
  const auto& answer = std::get<CloudResponse>(got);
  if (answer.status == 404) return CloudThumbnailResult{};
  if (!is_success_status(answer.status)) {
    return join_text("download thumbnail: HTTP ", answer.status);
  }
  if (auto jpeg = check_jpeg(answer.body); !jpeg.ok()) {
    print_stderr_line("[cloud_thumbnail] fichier en ligne invalide, ignoré: " +
                      jpeg.error().value.get<std::string>());
    return CloudThumbnailResult{};
  }
  auto path = thumbnail_path(app, args.project_id);
  if (!path.ok()) return path.error();
  const auto current = read_whole_file(path.value());
  // A cache file that is absent or unreadable counts as changed. Identical bytes skip the write
  // and end in {true, false}.
  const bool changed = !current.ok() || current.value() != answer.body;
  if (changed) {
    if (auto written = replace_file_contents(path.value(), answer.body); !written.ok()) {
      return "write thumbnail cache: " + written.error().value.get<std::string>();
    }
  }
  // Both markers are written even when the picture was already the same. Their write results are
  // dropped, but a path that cannot be resolved is still an error.
  auto lock = thumbnail_lock_path(app, args.project_id);
  if (!lock.ok()) return lock.error();
  (void)replace_file_contents(lock.value(), "cloud");
  auto gen = thumbnail_gen_path(app, args.project_id);
  if (!gen.ok()) return gen.error();
  (void)replace_file_contents(gen.value(), std::to_string(thumbnail_generation));
  return CloudThumbnailResult{true, changed};
}

}  // namespace velmiran
