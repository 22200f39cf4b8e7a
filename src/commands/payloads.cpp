/*
 * Writes the records shared by several subsystems as the JSON objects the page reads. Plain
 * records map field by field to camelCase keys, passing optional and vector members to the general
 * encode overloads and floating-point members through finite_or_null. Upload errors take another
 * path: encode visits the variant, the matching encode_kind names it, and tagged builds the
 * object.
 */
#include "commands/payloads.hpp"

#include <cmath>

#include "commands/encode.hpp"
#include "platform/french_system_error.hpp"

namespace velmiran {
namespace {

// `kind` first, then the variant's fields in their order.
shell::Json tagged(const char* kind, const shell::Json& fields = shell::Json::object()) {
  // The fields are merged over the tag, so a variant field called `kind` would replace it.
  shell::Json json = {{"kind", kind}};
  json.update(fields);
  return json;
}

shell::Json encode_kind(const UploadError::QuotaExceeded& quota) {
  // The service's answer stays whole under `detail`; merged at the top level, its own keys could
  // overwrite `kind`.
  return tagged("QuotaExceeded", {{"detail", quota.detail}});
}
shell::Json encode_kind(const UploadError::AudioTooLarge&) {
  return tagged("AudioTooLarge");
}
shell::Json encode_kind(const UploadError::JobInProgress& job) {
  return tagged("JobInProgress", {{"active_job_id", job.active_job_id}});
}
shell::Json encode_kind(const UploadError::Http& http) {
  // A status of 500 with body "x" gives kind "Http", status 500, body "x", all at one level.
  return tagged("Http", {{"status", http.status}, {"body", http.body}});
}
shell::Json encode_kind(const UploadError::Network& network) {
  return tagged("Network", {{"message", network.message}});
}

}  // namespace

shell::Json finite_or_null(double value) {
  // JSON has no notation for infinity or NaN, so the value is replaced here, before anything
  // serializes it.
  return std::isfinite(value) ? shell::Json(value) : shell::Json(nullptr);
}

// The product is formed in 128 bits, so the floor is exact for any size.
std::uint64_t FileProgress::percent() const {
  if (total == 0) return 0;
  // 2 of 3 bytes gives 200 / 3 = 66, and 300 of 200 gives 150. In 64 bits the product would wrap
  // once bytes passed about 1.8e17.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(bytes) * 100 / total);
}

shell::Json encode(const TimeProgress& progress) {
  return {{"processedSec", finite_or_null(progress.processed_sec)},
          {"totalSec", finite_or_null(progress.total_sec)}};
}

shell::Json encode(const FileProgress& progress) {
  return {{"file", progress.file},
          {"bytes", progress.bytes},
          {"total", progress.total},
          {"percent", progress.percent()}};
}

shell::Json encode(const PercentProgress& progress) {
  return {{"percent", progress.percent}};
}

shell::Json encode(const AudioTrackInfo& track) {
  // An empty optional is written as a null value; its key stays in the object.
  return {{"audioIndex", track.audio_index},
          {"codec", track.codec},
          {"language", encode(track.language)},
          {"channels", track.channels},
          {"channelLayout", encode(track.channel_layout)},
          {"default", track.is_default},
          {"title", encode(track.title)}};
}

shell::Json encode(const SubtitleTrackInfo& track) {
  return {{"subtitleIndex", track.subtitle_index}, {"codec", track.codec},
          {"language", encode(track.language)},    {"title", encode(track.title)},
          {"default", track.is_default},           {"forced", track.forced}};
}

shell::Json encode(const VideoProbe& probe) {
  return {{"container", probe.container},
          {"videoCodec", probe.video_codec},
          {"durationSec", finite_or_null(probe.duration_sec)},
          {"width", probe.width},
          {"height", probe.height},
          {"fps", finite_or_null(probe.fps)},
          {"hdr", probe.hdr},
          {"audioTracks", encode(probe.audio_tracks)},
          {"subtitleTracks", encode(probe.subtitle_tracks)},
          {"needsRemux", probe.needs_remux}};
}

shell::Json encode(const UploadResponse& response) {
  return {{"jobId", response.job_id}, {"status", response.status}, {"wsUrl", response.ws_url}};
}

UploadError audio_unreadable(const std::string& path, std::error_code error) {
  return {UploadError::Network{"Ouverture du fichier audio " + path +
                               " impossible : " + platform::french_system_error(error)}};
}

shell::Json encode(const UploadError& error) {
  // The overload is picked from the alternative's type, so a new alternative needs its own
  // encode_kind or this no longer compiles.
  return std::visit([](const auto& kind) { return encode_kind(kind); }, error.kind);
}

}  // namespace velmiran
