#pragma once

#include <optional>
#include <string>

#include "commands/result.hpp"
#include "ffmpeg/setup.hpp"

// The share video upload: a finished video and its optional poster placed behind a public
// share through two presigned addresses, then the service told (size, duration, title).
namespace velmiran {

struct ShareVideoUpload {
  std::string share_id;
  std::string video_path;
  std::optional<std::string> poster_path;
  std::optional<std::string> title;
  std::string bearer_token;
  std::string base_url;
};

// Blocks for the whole upload; reports no progress.
Result<Nothing> upload_share_video(FfmpegState& ffmpeg, const ShareVideoUpload& upload);

// The title without its surrounding Unicode white space.
std::string trim_title(std::string_view title);

}  // namespace velmiran
