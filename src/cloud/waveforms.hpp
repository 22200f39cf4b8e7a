#pragma once

#include <optional>
#include <string>

namespace velmiran {

// The argument `args` of `download_cloud_waveform`.
struct DownloadCloudWaveformArgs {
  std::string project_id;
  std::string url;  // the blob's full address, requested as is
  std::string bearer_token;
  std::string expected_source_path;
  std::optional<std::string> kind;  // "voice"; none: "mix"
};

// The argument `args` of `upload_cloud_waveform`.
struct UploadCloudWaveformArgs {
  std::string project_id;
  std::string source_path;
  std::string sentinel;  // the source text the uploaded waveform carries
  std::string share_media_key;
  std::string bearer_token;
  std::string base_url;
  std::optional<std::string> secondary_source_path;
  std::optional<std::string> kind;            // none: "mix"
  std::optional<std::string> cache_identity;  // none: `source_path`
};

}  // namespace velmiran
