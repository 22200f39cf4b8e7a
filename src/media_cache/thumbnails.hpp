#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/result.hpp"
#include "ffmpeg/setup.hpp"
#include "shell/app.hpp"
#include "shell/json.hpp"

// Project thumbnails: one 480×270 JPEG per project in the app cache's "thumbnails" folder, with
// a generation marker "<id>.gen" ("4", or "4\n<video path>") and a lock marker "<id>.lock"
// ("frame:<seconds>", "custom" or "cloud") that keeps a chosen picture from being replaced, and
// the candidate frames of the picker in "frames/<id>". Every render goes to a temporary file
// that is renamed into place, so a reader never sees a torn picture.
namespace velmiran {

inline constexpr std::uint32_t thumbnail_generation = 4;
inline constexpr std::uintmax_t thumbnail_min_valid_bytes = 8192;
inline constexpr std::chrono::milliseconds thumbnail_run_limit{15'000};
// Each candidate frame costs one FFmpeg run; more are refused.
inline constexpr std::uint32_t max_candidate_frames = 50;

inline constexpr std::string_view thumbnail_sdr_filter =
    "scale=480:270:force_original_aspect_ratio=decrease,pad=480:270:(ow-iw)/2:(oh-ih)/2:black";
inline constexpr std::string_view thumbnail_hdr_filter =
    "zscale=t=linear:npl=203:matrixin=bt2020nc:primariesin=bt2020:transferin=smpte2084,"
    "format=gbrpf32le,tonemap=hable:desat=0,zscale=t=bt709:m=bt470bg:p=bt709,format=yuv420p,"
    "scale=480:270:force_original_aspect_ratio=decrease,pad=480:270:(ow-iw)/2:(oh-ih)/2:black";

// Paths; each validates the id first and creates the thumbnails folder on the way.
Result<std::filesystem::path> thumbnails_dir(const shell::App& app);
Result<std::filesystem::path> thumbnail_path(const shell::App& app, std::string_view project_id);
Result<std::filesystem::path> thumbnail_gen_path(const shell::App& app,
                                                 std::string_view project_id);
Result<std::filesystem::path> thumbnail_lock_path(const shell::App& app,
                                                  std::string_view project_id);
// "frames/<id>", created.
Result<std::filesystem::path> thumbnail_frames_dir(const shell::App& app,
                                                   std::string_view project_id);

// At least 8192 bytes.
bool thumbnail_is_valid(const std::filesystem::path& file);

struct ThumbnailGen {
  std::uint32_t generation = 0;  // 0 when missing or unreadable
  std::optional<std::string> video_path;
};
ThumbnailGen parse_thumbnail_gen(std::string_view text);
ThumbnailGen read_thumbnail_gen(const shell::App& app, std::string_view project_id);
Result<Nothing> write_thumbnail_gen(const shell::App& app, std::string_view project_id,
                                    const std::optional<std::string>& video_path);

// A lock is a frame choice when it begins with "frame:"; its time is the rest, trimmed.
struct ThumbnailLock {
  bool frame = false;
  std::optional<double> time;
};
ThumbnailLock parse_thumbnail_lock(std::string_view text);
// "frame:" and the shortest plain decimal that reads back as `time` ("frame:12", "frame:0.1").
std::string frame_lock_text(double time);

// Rendering. Each FFmpeg run is bounded by `limit` (15 s).
struct SeekTexts {
  std::string before_input;  // max(t − 2, 0), three decimals
  std::string after_input;
};
SeekTexts thumbnail_seek(double time);
std::vector<double> auto_thumbnail_times(double duration);
std::optional<double> parse_banner_duration(std::string_view banner);
std::optional<double> ffmpeg_duration_sec(const std::filesystem::path& ffmpeg,
                                          const std::filesystem::path& video);

Result<Nothing> run_ffmpeg_capture(std::vector<std::string> argv,
                                   std::chrono::milliseconds limit = thumbnail_run_limit);
Result<Nothing> render_thumbnail(const std::filesystem::path& ffmpeg,
                                 const std::filesystem::path& video,
                                 const std::filesystem::path& output, double time, bool hdr,
                                 bool zscale);
Result<Nothing> render_auto_thumbnail(const std::filesystem::path& ffmpeg,
                                      const std::filesystem::path& video,
                                      const std::filesystem::path& output, double duration,
                                      bool hdr, bool zscale);

// The blocking jobs: probe, then render; the source's HDR flag on success.
struct ThumbnailTools {
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
  bool zscale = false;
};
Result<bool> thumbnail_from_time_blocking(const ThumbnailTools& tools,
                                          const std::filesystem::path& video,
                                          const std::filesystem::path& output, double time);
Result<bool> auto_thumbnail_blocking(const ThumbnailTools& tools,
                                     const std::filesystem::path& video,
                                     const std::filesystem::path& output);

struct FrameInfo {
  std::string path;
  double time_sec;
};
shell::Json encode(const FrameInfo& frame);
// Times of `count` candidates (0 counts as 1): the video cut into equal spans, or 5, 15, 25 …
std::vector<double> candidate_frame_times(std::uint32_t count, double duration);

// The commands; each blocks on FFmpeg and runs on the blocking pool.
Result<std::string> get_or_generate_thumbnail(const shell::App& app, FfmpegState& ffmpeg,
                                              const std::string& video_path,
                                              const std::string& project_id, bool cached_only);
Result<std::vector<FrameInfo>> extract_video_frames(const shell::App& app, FfmpegState& ffmpeg,
                                                    const std::string& video_path,
                                                    const std::string& project_id,
                                                    std::uint32_t count);
Result<std::string> set_project_thumbnail_from_frame(const shell::App& app, FfmpegState& ffmpeg,
                                                     const std::string& video_path,
                                                     const std::string& project_id,
                                                     double frame_time);
Result<std::string> set_custom_project_thumbnail(const shell::App& app, FfmpegState& ffmpeg,
                                                 const std::string& project_id,
                                                 const std::string& image_path);
Result<Nothing> clear_project_thumbnail_lock(const shell::App& app, const std::string& project_id);
Result<Nothing> delete_thumbnail(const shell::App& app, const std::string& project_id);

}  // namespace velmiran
