#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/json.hpp"

// The FFmpeg builds a resolution may choose, and the checks that accept or refuse them. A
// refused candidate is never reported: it just does not count. Every check runs the
// candidate (children limited to `probe_time_limit`) and blocks until it ends.
namespace velmiran {

// Where a build came from. JSON texts "system", "appdata", "downloaded"; log texts "System",
// "AppData", "Downloaded".
enum class FfmpegSource { system, app_data, downloaded };
std::string_view ffmpeg_source_log_text(FfmpegSource source);
shell::Json encode(FfmpegSource source);

// One resolved build, never changed once made.
struct FfmpegInstall {
  std::filesystem::path ffmpeg;  // absolute paths of the executables
  std::filesystem::path ffprobe;
  std::string version;  // as `ffmpeg -version` reports it, cut before its first "-"
  bool has_zscale;      // the build has the zscale filter (HDR tone mapping)
  FfmpegSource source;
};

struct FfmpegVersion {
  std::uint32_t major;
  std::uint32_t minor;
};

// "major.minor[.…]" with the first two parts unsigned 32-bit decimals (an optional leading
// "+"); nothing otherwise.
constexpr std::optional<FfmpegVersion> parse_ffmpeg_version_number(std::string_view text) {
  const auto part = [](std::string_view digits) -> std::optional<std::uint32_t> {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
  };
  const auto first_dot = text.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  const auto rest = text.substr(first_dot + 1);
  const auto major = part(text.substr(0, first_dot));
  const auto minor = part(rest.substr(0, rest.find('.')));
  if (!major || !minor) return std::nullopt;
  return FfmpegVersion{*major, *minor};
}

// The oldest version this build accepts (the build setting VELMIRAN_MIN_FFMPEG_VERSION).
FfmpegVersion minimum_ffmpeg_version();

// Past this a candidate's "-version" or "-filters" run is killed and the candidate refused.
inline constexpr std::chrono::seconds probe_time_limit{30};

// The version text of the first line of `-version` output ("ffmpeg version 5.1.9-0+deb12u1 …"
// gives "5.1.9"; "n7.1" gives "7.1"), when that version is at least `minimum`.
std::optional<std::string> accepted_version(std::string_view first_line, FfmpegVersion minimum);

// Runs `executable -version`: its version text when it exits 0 with an accepted version line.
std::optional<std::string> probe_ffmpeg_version(const std::filesystem::path& executable,
                                                FfmpegVersion minimum);
// Runs `ffmpeg -hide_banner -filters`: whether its output names "zscale" anywhere.
bool probe_zscale_filter(const std::filesystem::path& ffmpeg);

// The first executable regular file named `name` in the folders of `search_path` (a PATH
// value), as an absolute path. Empty entries are skipped: the current folder is never searched.
std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  std::string_view search_path);

// "ffmpeg" and "ffprobe" in `folder` are both regular files (links followed).
bool has_ffmpeg_executables(const std::filesystem::path& folder);

// A build from the PATH (source `System`): ffmpeg and ffprobe both found and both accepted.
std::optional<FfmpegInstall> find_ffmpeg_on_path(std::string_view search_path,
                                                 FfmpegVersion minimum);
// The build installed earlier in `install_dir` (source `AppData`): "ffmpeg" and "ffprobe" there
// are regular files (links followed) and both accepted.
std::optional<FfmpegInstall> find_ffmpeg_in_appdata(const std::filesystem::path& install_dir,
                                                    FfmpegVersion minimum);

}  // namespace velmiran
