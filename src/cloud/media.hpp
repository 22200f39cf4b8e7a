#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/event_sink.hpp"
#include "commands/result.hpp"
#include "ffmpeg/setup.hpp"
#include "platform/shared_flag.hpp"
#include "shell/app.hpp"
#include "shell/json.hpp"

// Cloud media: the upload of a project's share rendition as one tar archive (staged in the app
// cache's "cloud-media" folder) to a presigned object-store address, and the download of a
// cloud project's video and audio into one MP4 in "cloud-export".
namespace velmiran {

struct MediaRelay;

inline constexpr std::string_view upload_progress_event = "cloud-media://upload-progress";
inline constexpr std::string_view download_progress_event = "cloud-media://download-progress";

// The argument `args` of `download_cloud_media`. Texts are used unchanged.
struct CloudMediaDownloadArgs {
  std::string project_id;
  std::string video_url;
  std::string audio_url;
  std::string bearer_token;
  double total_duration_sec;  // scales the progress only
};

// Managed state: the cancel flag of the running cloud media download, lowered at start-up.
struct CloudDownloadState {
  SharedFlag cancel = lowered_flag();
};

// The arguments of `upload_project_media`.
struct ProjectMediaUpload {
  std::string project_id;
  std::string share_dir;
  std::string share_media_key;
  std::string bearer_token;
  std::string base_url;
};

// The error records of `upload_project_media`: {"kind":"TooLarge"},
// {"kind":"Http","status":n,"body":text}, {"kind":"Network","message":text}.
CommandError media_too_large_error();
CommandError media_http_error(long status, std::string body);
CommandError media_network_error(std::string message);

// A GNU tar of `share_dir`'s whole tree under ".", written to `archive`; an error text.
Result<Nothing> build_media_tar(const std::filesystem::path& archive,
                                const std::filesystem::path& share_dir);

// The staging archive's folder, "<cache>/cloud-media", created.
Result<std::filesystem::path> cloud_media_temp_dir(const std::filesystem::path& cache_dir);

// Removes the staging archives a crash left behind; run at start, before any upload.
void sweep_cloud_media_staging(const std::filesystem::path& cache_dir);

// "<cache>/cloud-export/<project id kept to A-Z a-z 0-9 ->.mp4", its folder created.
Result<std::filesystem::path> cloud_export_path(const std::filesystem::path& cache_dir,
                                                std::string_view project_id);

// Removes the partial exports and local playlists a crash left behind ("*.part" files
// and folders in "cloud-export").
void sweep_cloud_export_partials(const std::filesystem::path& cache_dir);

// How the online media reaches FFmpeg: through the loopback relay, which adds the bearer token,
// so the token never sits on a command line. `port` is the media server's.
struct CloudMediaRelay {
  std::shared_ptr<MediaRelay> relay;
  std::uint16_t port;
};

// One input of the download: a local playlist, or a relay address read with network options.
struct CloudDownloadInput {
  std::string path;
  bool local;
};

// The FFmpeg arguments after the program: both inputs, the first video and the first audio
// stream copied into `output` (an MP4 whatever its name).
std::vector<std::string> cloud_download_arguments(const CloudDownloadInput& video,
                                                  const CloudDownloadInput& audio,
                                                  const std::string& output);

// Blocks until FFmpeg ends; the export path, or nothing when cancelled.
Result<std::optional<std::string>> download_cloud_media(
    const std::filesystem::path& cache_dir, const EventSink& emit, CloudDownloadState& state,
    FfmpegState& ffmpeg, const CloudMediaRelay& relay, const CloudMediaDownloadArgs& args);
void cancel_cloud_media_download(CloudDownloadState& state);
void cleanup_cloud_media_download(const std::filesystem::path& cache_dir,
                                  const std::string& project_id);

// Blocks for the whole upload; progress events go to `emit`.
Result<Nothing> upload_project_media(const std::filesystem::path& cache_dir, const EventSink& emit,
                                     const ProjectMediaUpload& upload);

}  // namespace velmiran
