#pragma once

#include <string>

#include "platform/shared_flag.hpp"

namespace velmiran {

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

}  // namespace velmiran
