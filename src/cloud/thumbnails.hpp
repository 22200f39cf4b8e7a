#pragma once

#include <string>

namespace velmiran {

// The argument `args` of `upload_cloud_thumbnail`.
struct UploadCloudThumbnailArgs {
  std::string project_id;
  std::string share_media_key;
  std::string bearer_token;
  std::string base_url;
};

// The argument `args` of `download_cloud_thumbnail`.
struct DownloadCloudThumbnailArgs {
  std::string project_id;
  std::string url;  // requested as is
  std::string bearer_token;
};

}  // namespace velmiran
