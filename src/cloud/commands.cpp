#include "cloud/media.hpp"
#include "cloud/media_decode.hpp"
#include "cloud/thumbnails.hpp"
#include "cloud/thumbnails_decode.hpp"
#include "cloud/waveforms.hpp"
#include "cloud/waveforms_decode.hpp"
#include "commands/table.hpp"
#include "ffmpeg/setup.hpp"

namespace velmiran {

CommandTable cloud_commands() {
  static const Command commands[] = {
      unavailable("cancel_cloud_media_download", Runs::task, state<CloudDownloadState>("state")),
      unavailable("cleanup_cloud_media_download", Runs::task, arg<std::string>("projectId")),
      unavailable("download_cloud_media", Runs::task, state<CloudDownloadState>("state"),
                  state<FfmpegState>("ffmpegState"), arg<CloudMediaDownloadArgs>("args")),
      unavailable("download_cloud_thumbnail", Runs::task, arg<DownloadCloudThumbnailArgs>("args")),
      unavailable("download_cloud_waveform", Runs::task, arg<DownloadCloudWaveformArgs>("args")),
      unavailable("upload_cloud_thumbnail", Runs::task, arg<UploadCloudThumbnailArgs>("args")),
      unavailable("upload_cloud_waveform", Runs::task, state<FfmpegState>("ffmpegState"),
                  arg<UploadCloudWaveformArgs>("args")),
      unavailable("upload_project_media", Runs::task, arg<std::string>("projectId"),
                  arg<std::string>("shareDir"), arg<std::string>("shareMediaKey"),
                  arg<std::string>("bearerToken"), arg<std::string>("baseUrl")),
      unavailable("upload_share_video", Runs::task, state<FfmpegState>("ffmpegState"),
                  arg<std::string>("shareId"), arg<std::string>("videoPath"),
                  optional_arg<std::string>("posterPath"), optional_arg<std::string>("title"),
                  arg<std::string>("bearerToken"), arg<std::string>("baseUrl")),
  };
  return {"cloud media and sharing", commands};
}

}  // namespace velmiran
