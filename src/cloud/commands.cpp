#include "cloud/media.hpp"
#include "cloud/media_decode.hpp"
#include "cloud/thumbnails.hpp"
#include "cloud/thumbnails_decode.hpp"
#include "cloud/waveforms.hpp"
#include "cloud/waveforms_decode.hpp"
#include "commands/table.hpp"
#include "ffmpeg/setup.hpp"

namespace velmiran {
namespace {

const Command commands[] = {
    {"cancel_cloud_media_download", Runs::task,
     [](Call& call) {
       call.state<CloudDownloadState>("state");
       return not_available(call);
     }},
    {"cleanup_cloud_media_download", Runs::task,
     [](Call& call) {
       call.arg<std::string>("projectId");
       return not_available(call);
     }},
    {"download_cloud_media", Runs::task,
     [](Call& call) {
       call.state<CloudDownloadState>("state");
       call.state<FfmpegState>("ffmpegState");
       call.arg<CloudMediaDownloadArgs>("args");
       return not_available(call);
     }},
    {"download_cloud_thumbnail", Runs::task,
     [](Call& call) {
       call.arg<DownloadCloudThumbnailArgs>("args");
       return not_available(call);
     }},
    {"download_cloud_waveform", Runs::task,
     [](Call& call) {
       call.arg<DownloadCloudWaveformArgs>("args");
       return not_available(call);
     }},
    {"upload_cloud_thumbnail", Runs::task,
     [](Call& call) {
       call.arg<UploadCloudThumbnailArgs>("args");
       return not_available(call);
     }},
    {"upload_cloud_waveform", Runs::task,
     [](Call& call) {
       call.state<FfmpegState>("ffmpegState");
       call.arg<UploadCloudWaveformArgs>("args");
       return not_available(call);
     }},
    {"upload_project_media", Runs::task,
     [](Call& call) {
       call.arg<std::string>("projectId");
       call.arg<std::string>("shareDir");
       call.arg<std::string>("shareMediaKey");
       call.arg<std::string>("bearerToken");
       call.arg<std::string>("baseUrl");
       return not_available(call);
     }},
    {"upload_share_video", Runs::task,
     [](Call& call) {
       call.state<FfmpegState>("ffmpegState");
       call.arg<std::string>("shareId");
       call.arg<std::string>("videoPath");
       call.optional_arg<std::string>("posterPath");
       call.optional_arg<std::string>("title");
       call.arg<std::string>("bearerToken");
       call.arg<std::string>("baseUrl");
       return not_available(call);
     }},
};

}  // namespace

std::span<const Command> cloud_commands() {
  return commands;
}

}  // namespace velmiran
