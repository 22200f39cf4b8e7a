/*
 * Computes waveform peaks on the fixed cloud grid and exchanges them with the service as binary
 * blobs. Upload takes the cached blob if it belongs to the same source and grid, otherwise runs
 * FFmpeg, encodes the result and caches it; it then sends a copy with the source name replaced.
 * Download accepts a blob only if its source and grid are the expected ones, and stores its bytes
 * unchanged in the cache. The source name in the blob's header is thus what ties a cached or
 * received waveform to its media.
 */
#include "cloud/waveforms.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "cloud/http_client.hpp"
#include "ffmpeg/media_input.hpp"
#include "platform/file_replace.hpp"
#include "platform/join_text.hpp"
#include "proxy/waveform.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto waveform_request_timeout = 300s;

// A FIFO or a device would hold the extraction for ever, an address be fetched.
Result<Nothing> check_exists(const std::string& path) {
  // With an error code the status call does not throw, and a path that cannot be examined is
  // reported as not found.
  std::error_code error;
  if (!fs::exists(fs::status(path, error))) return "source file not found: " + path;
  return check_local_media(path);
}

// Upload and download share this default, so an absent kind names the same cache file in both.
std::string kind_or_mix(const std::optional<std::string>& kind) {
  return kind.value_or("mix");
}

bool on_cloud_grid(const WaveformHeader& header) {
  return header.tile_duration == cloud_tile_duration && header.peaks_per_sec == cloud_peaks_per_sec;
}

// The cached blob, or the waveform computed anew and written to the cache (a failed write is
// ignored: the upload goes on with the bytes in memory).
Result<std::string> cloud_grid_blob(FfmpegState& ffmpeg, const UploadCloudWaveformArgs& args,
                                    const fs::path& cache_file, const std::string& identity) {
  // Anything unusable in the cache gives nothing here and leads to a new extraction, so a stale
  // file is not an error.
  if (auto cached = read_cloud_grid_cache(cache_file, identity)) return std::move(*cached);
  auto program = ffmpeg_path(ffmpeg);
  if (!program.ok()) return program.error();
  auto payload =
      extract_waveform_peaks(args.source_path, args.secondary_source_path, program.value());
  if (!payload.ok()) return payload.error();
  // The extraction stored the media path. The identity has to replace it before encoding, or the
  // next cache lookup, which compares against the identity, would miss.
  payload.value().source_path = identity;
  auto blob = encode_waveform_cache(payload.value());
  if (!blob.ok()) return blob;
  (void)replace_file_contents(cache_file, blob.value());
  return blob;
}

}  // namespace

Result<WaveformCachePayload> extract_waveform_peaks(const std::string& source,
                                                    const std::optional<std::string>& secondary,
                                                    const fs::path& ffmpeg) {
  if (auto found = check_exists(source); !found.ok()) return found.error();
  if (secondary) {
    if (auto found = check_exists(*secondary); !found.ok()) return found.error();
  }
  // The handlers capture these locals by reference and take the lock because they may run on
  // another thread. The run must therefore be finished before this function returns.
  std::mutex lock;
  std::vector<std::pair<std::uint32_t, std::string>> tiles;
  std::optional<std::string> failure;
  WaveformHandlers handlers{
      .tile =
          [&](std::uint32_t index, std::string peaks) {
            std::lock_guard guard(lock);
            tiles.emplace_back(index, std::move(peaks));
          },
      .error =
          [&](std::string message) {
            std::lock_guard guard(lock);
            failure = std::move(message);
          },
      .end = [] {},
  };
  const StartWaveformArgs grid{source, secondary, double(cloud_tile_duration), cloud_peaks_per_sec};
  auto run =
      spawn_waveform_extraction(ffmpeg, grid, std::move(handlers), WaveformExitRule::ignored);
  if (!run.ok()) return run.error();
  run.value().finish();  // FFmpeg has exited and every tile has been handed on
  std::lock_guard guard(lock);
  // One reported failure discards the tiles already received, so a partial waveform is not
  // returned. If several were reported, the last one is kept.
  if (failure) return *failure;
  // Tiles are collected in order of arrival. Sorting puts the highest index at the back for the
  // sizing below; being stable, it lets the later of two tiles with the same index win.
  std::stable_sort(tiles.begin(), tiles.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  WaveformCachePayload payload{source, cloud_tile_duration, cloud_peaks_per_sec, {}};
  // Sized by the highest index, not the count: tiles 0, 1 and 3 give four entries with the third
  // left empty. Without tiles there is still one empty entry.
  payload.tiles.resize(tiles.empty() ? 1 : tiles.back().first + 1);
  for (auto& [index, text] : tiles) payload.tiles[index] = std::move(text);
  return payload;
}

Result<std::string> rewrite_waveform_source(std::string_view blob, std::string_view new_source) {
  auto header = read_waveform_header(blob);
  if (!header.ok()) return header.error();
  const auto length = static_cast<std::uint32_t>(new_source.size());
  std::string out;
  // The new blob is 17 unchanged bytes, a 4-byte source length, the source, then everything from
  // the old table on. With the source "abc" the table moves to offset 24.
  out.reserve(21 + new_source.size() + blob.size() - header.value().table_offset);
  out.append(blob.substr(0, 17));
  // The length is written low byte first: 3 becomes 03 00 00 00.
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((length >> shift) & 0xFF);
  out.append(new_source);
  out.append(blob.substr(header.value().table_offset));
  return out;
}

std::optional<std::string> read_cloud_grid_cache(const fs::path& path,
                                                 std::string_view expected_source) {
  auto bytes = read_whole_file(path);
  if (!bytes.ok()) return std::nullopt;
  const auto header = read_waveform_header(bytes.value());
  // The header must parse before its fields are compared. A blob with the right source but another
  // grid is refused too, as its tiles would not match the cloud's.
  if (!header.ok() || header.value().source_path != expected_source || !header.value().fixed_grid ||
      !on_cloud_grid(header.value())) {
    return std::nullopt;
  }
  return std::move(bytes.value());
}

// The source is compared before the grid, so a blob wrong in both is reported as a source
// mismatch. Both messages carry the values found.
Result<Nothing> validate_cloud_waveform(std::string_view blob, std::string_view expected_source) {
  const auto header = read_waveform_header(blob);
  if (!header.ok()) return header.error();
  if (header.value().source_path != expected_source) {
    return join_text("waveform source mismatch: expected ", expected_source, ", got ",
                     header.value().source_path);
  }
  if (!on_cloud_grid(header.value())) {
    return join_text("waveform grid mismatch: tile_duration=", header.value().tile_duration,
                     " peaks_per_sec=", header.value().peaks_per_sec);
  }
  return Nothing{};
}

Result<Nothing> upload_cloud_waveform(const shell::App& app, FfmpegState& ffmpeg,
                                      const UploadCloudWaveformArgs& args) {
  const auto kind = kind_or_mix(args.kind);
  auto cache_file = waveform_cache_path(app, args.project_id, kind);
  if (!cache_file.ok()) return cache_file.error();
  // The identity stands for the media in the cache and may differ from the path FFmpeg reads;
  // without one, that path is used.
  const auto identity = args.cache_identity.value_or(args.source_path);
  auto blob = cloud_grid_blob(ffmpeg, args, cache_file.value(), identity);
  if (!blob.ok()) return blob.error();
  // Only the copy being sent gets the sentinel. The cache file keeps the local identity and can
  // still be matched next time.
  auto body = rewrite_waveform_source(blob.value(), args.sentinel);
  if (!body.ok()) return body.error();
  const auto url = join_text(trim_trailing_slashes(args.base_url), "/api/v1/projects/",
                             percent_encode(args.project_id),
                             "/media/waveform?shareMediaKey=", percent_encode(args.share_media_key),
                             "&kind=", percent_encode(kind));
  const auto sent = send_cloud_request({.method = "PUT",
                                        .url = url,
                                        .bearer_token = args.bearer_token,
                                        .headers = {"Content-Type: application/octet-stream"},
                                        .body = std::move(body.value()),
                                        .timeout = waveform_request_timeout,
                                        .read_body = false});
  if (const auto* failure = std::get_if<CloudFailure>(&sent))
    return "upload waveform: " + failure->text;
  const auto status = std::get<CloudResponse>(sent).status;
  if (!is_success_status(status)) return join_text("upload waveform: HTTP ", status);
  print_stderr_line("[cloud_waveform] peaks uploadés pour " + args.project_id);
  return Nothing{};
}

// True means the cache now holds the service's waveform. A 404 or a blob that fails validation
// gives false, and transport, status or write failures give an error.
Result<bool> download_cloud_waveform(const shell::App& app, const DownloadCloudWaveformArgs& args) {
  const auto got = send_cloud_request({.method = "GET",
                                       .url = args.url,
                                       .bearer_token = args.bearer_token,
                                       .timeout = waveform_request_timeout});
  if (const auto* failure = std::get_if<CloudFailure>(&got)) {
    return (failure->status == 0 ? "download waveform: " : "download waveform body: ") +
           failure->text;
  }
  const auto& answer = std::get<CloudResponse>(got);
  if (answer.status == 404) return false;
  if (!is_success_status(answer.status))
    return join_text("download waveform: HTTP ", answer.status);
  // Validated before the cache path is touched, so a bad answer leaves an existing waveform as it
  // was.
  if (auto valid = validate_cloud_waveform(answer.body, args.expected_source_path); !valid.ok()) {
    print_stderr_line("[cloud_waveform] fichier en ligne invalide, ignoré: " +
                      valid.error().value.get<std::string>());
    return false;
  }
  auto cache_file = waveform_cache_path(app, args.project_id, kind_or_mix(args.kind));
  if (!cache_file.ok()) return cache_file.error();
  // Here a failed write is an error, unlike in the upload, because storing the file is the whole
  // result.
  if (auto written = replace_file_contents(cache_file.value(), answer.body); !written.ok()) {
    return "write waveform cache: " + written.error().value.get<std::string>();
  }
  return true;
}

}  // namespace velmiran
