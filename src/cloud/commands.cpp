/*
 * Builds the table that makes the cloud download, upload and share functions callable by name. A
 * row pairs a command name with a function and with descriptors of its parameters, given in the
 * function's own parameter order. Four adapters come first, for functions that want the cache
 * folder or a grouped struct where a command receives the app and flat values; the other rows name
 * the cloud function directly. Cancelling is registered with Runs::task alone, while the rest use
 * Runs::task_then_pool.
 */
#include "audio_bridge/relay/relay.hpp"
#include "cloud/media.hpp"
#include "cloud/media_decode.hpp"
#include "cloud/share_upload.hpp"
#include "cloud/thumbnails.hpp"
#include "cloud/thumbnails_decode.hpp"
#include "cloud/waveforms.hpp"
#include "cloud/waveforms_decode.hpp"
#include "commands/table.hpp"
#include "ffmpeg/setup.hpp"
#include "media_server/server.hpp"

// Cloud media and sharing. Every command waits on the network (or FFmpeg) and runs on the
// blocking pool.

namespace velmiran {
namespace {

Result<Nothing> upload_media(shell::App& app, EventSink emit, std::string project_id,
                             std::string share_dir, std::string share_media_key,
                             std::string bearer_token, std::string base_url) {
  // The braces fill ProjectMediaUpload by position. All five members are strings, so two swapped
  // values would still compile: keep the order of the struct.
  return upload_project_media(
      app.paths().cache, emit,
      {std::move(project_id), std::move(share_dir), std::move(share_media_key),
       std::move(bearer_token), std::move(base_url)});
}

// The relay is taken as its shared owner: the threads fetching ahead for a download may outlive
// the call by a moment.
Result<std::optional<std::string>> download_media(shell::App& app, EventSink emit,
                                                  CloudDownloadState& state, FfmpegState& ffmpeg,
                                                  MediaRelay& /*registered*/,
                                                  MediaServerState& server,
                                                  const CloudMediaDownloadArgs& args) {
  // The relay comes from `shared_state`, not from the unnamed reference, which only mirrors the
  // row's `state<MediaRelay>` entry; dropping one means dropping the other.
  return download_cloud_media(app.paths().cache, emit, state, ffmpeg,
                              {app.shared_state<MediaRelay>(), server.port}, args);
}

// Reports nothing back: the callee ignores a missing file or a failed removal.
void cleanup_download(shell::App& app, const std::string& project_id) {
  // The id passes through the same filter as in the download, so "p_1" removes "p1.mp4", the file
  // that download wrote.
  cleanup_cloud_media_download(app.paths().cache, project_id);
}

Result<Nothing> upload_share(FfmpegState& ffmpeg, std::string share_id, std::string video_path,
                             std::optional<std::string> poster_path,
                             std::optional<std::string> title, std::string bearer_token,
                             std::string base_url) {
  // Filled by position as well, so the order has to follow the struct that `upload_share_video`
  // takes.
  return upload_share_video(
      ffmpeg, {std::move(share_id), std::move(video_path), std::move(poster_path), std::move(title),
               std::move(bearer_token), std::move(base_url)});
}

}  // namespace

CommandTable cloud_commands() {
  // Static, so the rows are built once, on the first call, and stay in place after the return,
  // whatever the returned table keeps of them.
  static const Command commands[] = {
      command("cancel_cloud_media_download", Runs::task, cancel_cloud_media_download,
              state<CloudDownloadState>("state")),
      command("cleanup_cloud_media_download", Runs::task_then_pool, cleanup_download, the_app(),
              arg<std::string>("projectId")),
      command("download_cloud_media", Runs::task_then_pool, download_media, the_app(), event_sink(),
              state<CloudDownloadState>("state"), state<FfmpegState>("ffmpegState"),
              state<MediaRelay>("relay"), state<MediaServerState>("server"),
              arg<CloudMediaDownloadArgs>("args")),
      command("download_cloud_thumbnail", Runs::task_then_pool, download_cloud_thumbnail, the_app(),
              arg<DownloadCloudThumbnailArgs>("args")),
      command("download_cloud_waveform", Runs::task_then_pool, download_cloud_waveform, the_app(),
              arg<DownloadCloudWaveformArgs>("args")),
      command("upload_cloud_thumbnail", Runs::task_then_pool, upload_cloud_thumbnail, the_app(),
              arg<UploadCloudThumbnailArgs>("args")),
      command("upload_cloud_waveform", Runs::task_then_pool, upload_cloud_waveform, the_app(),
              state<FfmpegState>("ffmpegState"), arg<UploadCloudWaveformArgs>("args")),
      command("upload_project_media", Runs::task_then_pool, upload_media, the_app(), event_sink(),
              arg<std::string>("projectId"), arg<std::string>("shareDir"),
              arg<std::string>("shareMediaKey"), arg<std::string>("bearerToken"),
              arg<std::string>("baseUrl")),
      command("upload_share_video", Runs::task_then_pool, upload_share,
              state<FfmpegState>("ffmpegState"), arg<std::string>("shareId"),
              arg<std::string>("videoPath"), optional_arg<std::string>("posterPath"),
              optional_arg<std::string>("title"), arg<std::string>("bearerToken"),
              arg<std::string>("baseUrl")),
  };
  return {"cloud media and sharing", commands};
}

}  // namespace velmiran
