#pragma once

#include <string>
#include <string_view>

#include "commands/result.hpp"
#include "shell/app.hpp"
#include "shell/json.hpp"

// Cloud thumbnails: the project's cached JPEG sent to the service, and the service's copy made
// the local thumbnail (marked "cloud", so the automatic generation leaves it in place).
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

// {"ok", "changed"}: a valid thumbnail is now the local one; the local file was rewritten.
struct CloudThumbnailResult {
  bool ok = false;
  bool changed = false;
};
shell::Json encode(const CloudThumbnailResult& result);

// At least 4 bytes ("thumbnail too small"), starting FF D8 ("not a JPEG (missing SOI magic)").
Result<Nothing> check_jpeg(std::string_view bytes);

// The commands; each blocks on the network.
Result<Nothing> upload_cloud_thumbnail(const shell::App& app, const UploadCloudThumbnailArgs& args);
Result<CloudThumbnailResult> download_cloud_thumbnail(const shell::App& app,
                                                      const DownloadCloudThumbnailArgs& args);

}  // namespace velmiran
