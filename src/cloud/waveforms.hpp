#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/result.hpp"
#include "ffmpeg/setup.hpp"
#include "media_cache/waveforms.hpp"
#include "shell/app.hpp"

// Cloud waveforms: blobs in the waveform cache format on the cloud grid (30 s tiles, 500 peaks
// per second), uploaded with a neutral source text (the sentinel) in place of the local path
// and checked against the expected source before they enter the local cache.
namespace velmiran {

inline constexpr std::uint32_t cloud_tile_duration = 30;
inline constexpr std::uint32_t cloud_peaks_per_sec = 500;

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

// The peaks of `source` (minus `secondary` when given) on the cloud grid; blocks while FFmpeg
// runs, which has exited when this returns. An undecodable source gives one empty tile.
Result<WaveformCachePayload> extract_waveform_peaks(const std::string& source,
                                                    const std::optional<std::string>& secondary,
                                                    const std::filesystem::path& ffmpeg);

// A copy of `blob` whose source text is `new_source`, every other byte unchanged.
Result<std::string> rewrite_waveform_source(std::string_view blob, std::string_view new_source);

// The file's bytes when it is on the fixed cloud grid and records `expected_source`.
std::optional<std::string> read_cloud_grid_cache(const std::filesystem::path& path,
                                                 std::string_view expected_source);

// Whether a downloaded blob records `expected_source` on the cloud grid (trailer optional).
Result<Nothing> validate_cloud_waveform(std::string_view blob, std::string_view expected_source);

// The commands; each blocks on the network (and the upload on FFmpeg).
Result<Nothing> upload_cloud_waveform(const shell::App& app, FfmpegState& ffmpeg,
                                      const UploadCloudWaveformArgs& args);
Result<bool> download_cloud_waveform(const shell::App& app, const DownloadCloudWaveformArgs& args);

}  // namespace velmiran
