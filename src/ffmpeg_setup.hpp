#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace velmiran {

// Where the resolved FFmpeg build came from; "system", "appdata" or "downloaded" for the page.
enum class FfmpegSource { system, app_data, downloaded };

// One resolved FFmpeg build, never changed once stored.
struct FfmpegInstall {
  std::filesystem::path ffmpeg;  // absolute paths of the executables
  std::filesystem::path ffprobe;
  std::string version;  // as `ffmpeg -version` reports it
  bool has_zscale;      // the build has the zscale filter (HDR tone mapping)
  FfmpegSource source;
};

// Managed state: the FFmpeg build of the process, empty until `ffmpeg_ensure_ready` succeeds.
// Readers copy the shared record under `install_lock` and release it before running anything.
struct FfmpegState {
  std::shared_mutex install_lock;
  std::shared_ptr<const FfmpegInstall> install;  // guarded by `install_lock`
  std::mutex setup_lock;  // one resolution at a time; independent of `install_lock`
};

}  // namespace velmiran
