/*
 * Uploads a video and, if there is one, its poster: it asks the service for two upload addresses,
 * PUTs the poster and then the video, and finalizes with a JSON description of what was sent. The
 * finalize request comes last because it reports whether the poster was stored. A failed probe or
 * poster only leaves that description poorer, whereas a failure in any other step ends the upload
 * with a French message.
 */
#include "cloud/share_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>

#include "cloud/http_client.hpp"
#include "ffmpeg/probe.hpp"
#include "platform/french_system_error.hpp"
#include "platform/join_text.hpp"
#include "platform/system_error_text.hpp"
#include "platform/unicode_space.hpp"
#include "platform/unique_fd.hpp"
#include "shell/files.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto share_request_timeout = 900s;

std::string refused(long status) {
  return join_text("Televersement refuse par le serveur (code ", status, ").");
}

struct UploadUrls {
  std::string video;
  std::string poster;
};

// Both addresses are required, even when no poster will be sent. A member of the wrong type is
// treated like a missing one: {"videoUploadUrl": 5} reports the missing field.
Result<UploadUrls> parse_upload_urls(const std::string& body) {
  std::string why;
  const auto answer = shell::parse_json(body, &why);
  if (answer.is_discarded()) return "Reponse du serveur illisible: " + why;
  const auto member = [&answer](const char* key) -> const shell::Json* {
    if (!answer.is_object()) return nullptr;
    const auto found = answer.find(key);
    return found != answer.end() && found->is_string() ? &*found : nullptr;
  };
  const auto* video = member("videoUploadUrl");
  const auto* poster = member("posterUploadUrl");
  if (!video) return "Reponse du serveur illisible: missing field `videoUploadUrl`";
  if (!poster) return "Reponse du serveur illisible: missing field `posterUploadUrl`";
  return UploadUrls{video->get<std::string>(), poster->get<std::string>()};
}

// The PUT of one file, streamed; the answer's status.
Result<long> put_file(const std::string& url, const std::string& path,
                      std::string_view content_type) {
  std::error_code opening;
  const auto opened = shell::open_regular_file(path, shell::any_size, opening);
  if (opening) {
    return join_text("Ouverture de ", path,
                     " impossible: ", platform::french_system_error(opening));
  }
  // The request borrows this descriptor, so `opened` must stay alive until the send has returned.
  const auto& file = opened.fd;
  const auto size = opened.size;
  const auto sent = send_cloud_request({.method = "PUT",
                                        .url = url,
                                        .headers = {join_text("Content-Type: ", content_type)},
                                        .file_body = FileBody{file.get(), size, {}},
                                        .timeout = share_request_timeout,
                                        .read_body = false,
                                        .status_over_body = true});
  if (const auto* failure = std::get_if<CloudFailure>(&sent)) {
    return "Televersement impossible: " + failure->text;
  }
  // The status is returned unjudged because the callers differ: a refused poster is tolerated, a
  // refused video is not.
  return std::get<CloudResponse>(sent).status;
}

// An absent, empty or dangling path simply means no poster; the overload with an error code keeps
// a failed lookup from throwing.
bool names_poster_file(const std::optional<std::string>& path) {
  std::error_code error;
  return path && !path->empty() && fs::is_regular_file(*path, error);
}

// The measurements are optional, so a missing ffprobe or an unreadable video gives nothing instead
// of an error.
std::optional<VideoProbe> silent_probe(FfmpegState& ffmpeg, const std::string& video) {
  auto ffprobe = ffprobe_path(ffmpeg);
  if (!ffprobe.ok()) return std::nullopt;
  auto probe = probe_video(video, ffprobe.value());
  if (!probe.ok()) return std::nullopt;
  return std::move(probe.value());
}

shell::Json finalize_body(bool has_poster, const std::optional<std::string>& title,
                          const std::optional<VideoProbe>& probe) {
  auto body = shell::Json::object();
  body["hasPoster"] = has_poster;
  if (title) {
    // A title that is blank after trimming is left out entirely: "  Demo " is sent as "Demo",
    // while "   " adds no member.
    if (auto trimmed = trim_title(*title); !trimmed.empty()) body["title"] = std::move(trimmed);
  }
  if (probe) {
    body["width"] = probe->width;
    body["height"] = probe->height;
    // JSON has no infinity or NaN, so such a duration is sent as an explicit null and the member
    // stays present.
    body["durationSeconds"] =
        std::isfinite(probe->duration_sec) ? shell::Json(probe->duration_sec) : shell::Json();
  }
  return body;
}

}  // namespace

std::string trim_title(std::string_view title) {
  return std::string(platform::trim_unicode_space(title));
}

Result<Nothing> upload_share_video(FfmpegState& ffmpeg, const ShareVideoUpload& upload) {
  const auto probe = silent_probe(ffmpeg, upload.video_path);
  const auto video_endpoint = join_text(trim_trailing_slashes(upload.base_url), "/api/v1/shares/",
                                        percent_encode(upload.share_id), "/video");
  const auto asked = send_cloud_request({.method = "POST",
                                         .url = video_endpoint + "/upload-url",
                                         .bearer_token = upload.bearer_token,
                                         .timeout = share_request_timeout});
  if (const auto* failure = std::get_if<CloudFailure>(&asked)) {
    // A status of 0 is handled as a request that got no answer, so the failure's own text is all
    // there is to report.
    if (failure->status == 0) return "Televersement impossible: " + failure->text;
    // A refusal is told by its status, even when its body could not be read.
    if (!is_success_status(failure->status)) return refused(failure->status);
    // The service accepted the request but its answer could not be read.
    return "Reponse du serveur illisible: " + failure->text;
  }
  const auto& answer = std::get<CloudResponse>(asked);
  if (!is_success_status(answer.status)) return refused(answer.status);
  auto urls = parse_upload_urls(answer.body);
  if (!urls.ok()) return urls.error();

  // Becomes true only when the storage accepts the poster, so the finalize request never announces
  // one that was not stored.
  bool has_poster = false;
  if (names_poster_file(upload.poster_path)) {
    const auto poster = put_file(urls.value().poster, *upload.poster_path, "image/jpeg");
    // Poster failures are logged and the upload goes on.
    if (!poster.ok()) {
      print_stderr_line("[share_upload] poster PUT echoue | " +
                        poster.error().value.get<std::string>());
    } else if (!is_success_status(poster.value())) {
      print_stderr_line(join_text("[share_upload] poster PUT refuse | status=", poster.value()));
    } else {
      has_poster = true;
    }
  }

  // Unlike the poster, the video is indispensable: any failure here returns before the finalize
  // request.
  const auto video = put_file(urls.value().video, upload.video_path, "video/mp4");
  if (!video.ok()) return video.error();
  if (!is_success_status(video.value())) return refused(video.value());

  // Only the status of this answer matters, so its body is not read. An error here comes after the
  // video has already been stored.
  const auto finalize =
      send_cloud_request({.method = "POST",
                          .url = video_endpoint,
                          .bearer_token = upload.bearer_token,
                          .headers = {"Content-Type: application/json"},
                          .body = finalize_body(has_poster, upload.title, probe).dump(),
                          .timeout = share_request_timeout,
                          .read_body = false,
                          .status_over_body = true});
  if (const auto* failure = std::get_if<CloudFailure>(&finalize)) {
    return "Televersement impossible: " + failure->text;
  }
  const auto status = std::get<CloudResponse>(finalize).status;
  if (!is_success_status(status)) return refused(status);
  return Nothing{};
}

}  // namespace velmiran
