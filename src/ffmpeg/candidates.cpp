/*
 * Decides whether an FFmpeg build found on the machine can be used, by running it instead of
 * relying on its location. Both finders locate the two executables, then pass them to one
 * acceptance step that compares each reported version with the minimum and asks ffmpeg for its
 * filters. Anything that fails along the way yields nothing, without a reason.
 */
#include "ffmpeg/candidates.hpp"

#include <unistd.h>

#include <system_error>

#include "log/utf8.hpp"
#include "platform/child_process.hpp"

namespace velmiran {
namespace {

// Parsed while compiling, so a malformed setting stops the build; that is what makes the unchecked
// dereference in minimum_ffmpeg_version() valid.
constexpr auto build_minimum = parse_ffmpeg_version_number(VELMIRAN_MIN_FFMPEG_VERSION);
static_assert(build_minimum, "VELMIRAN_MIN_FFMPEG_VERSION must read major.minor, like 5.1");

bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The rest of `text` after `prefix`, when it starts with it.
std::optional<std::string_view> after(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

// Compared as numbers, major first: 6.0 passes a minimum of 5.1, and 5.10 is newer than 5.9.
bool at_least(FfmpegVersion version, FfmpegVersion minimum) {
  return version.major > minimum.major ||
         (version.major == minimum.major && version.minor >= minimum.minor);
}

// The first line of a child's standard output, decoded, without its line end.
std::string first_line(const std::string& output) {
  // Output without a line break is taken whole.
  auto line = log::decode_utf8_lossy(output.substr(0, output.find('\n')));
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

bool regular_file(const std::filesystem::path& path) {
  // With an error code, a path that cannot be examined counts as no file instead of throwing.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::optional<FfmpegInstall> accepted_build(const std::filesystem::path& ffmpeg,
                                            const std::filesystem::path& ffprobe,
                                            FfmpegVersion minimum, FfmpegSource source) {
  // Only ffmpeg's version is kept; ffprobe must reach the minimum too, but the two need not match.
  // The filter probe costs one more child, so it runs only once both have passed.
  auto version = probe_ffmpeg_version(ffmpeg, minimum);
  if (!version || !probe_ffmpeg_version(ffprobe, minimum)) return std::nullopt;
  return FfmpegInstall{ffmpeg, ffprobe, std::move(*version), probe_zscale_filter(ffmpeg), source};
}

}  // namespace

std::string_view ffmpeg_source_log_text(FfmpegSource source) {
  switch (source) {
    case FfmpegSource::system:
      return "System";
    case FfmpegSource::app_data:
      return "AppData";
    case FfmpegSource::downloaded:
      return "Downloaded";
  }
  return "";
}

shell::Json encode(FfmpegSource source) {
  switch (source) {
    case FfmpegSource::system:
      return "system";
    case FfmpegSource::app_data:
      return "appdata";
    case FfmpegSource::downloaded:
      return "downloaded";
  }
  return nullptr;
}

FfmpegVersion minimum_ffmpeg_version() {
  return *build_minimum;
}

std::optional<std::string> accepted_version(std::string_view first_line, FfmpegVersion minimum) {
  // Both tools print the same kind of line, so one parser serves them.
  auto rest = after(first_line, "ffmpeg version ");
  if (!rest) rest = after(first_line, "ffprobe version ");
  if (!rest) return std::nullopt;
  // The first token (ASCII white space separates; no other kind appears in these lines).
  auto token = *rest;
  while (!token.empty() && is_space(token.front())) token.remove_prefix(1);
  std::size_t end = 0;
  while (end < token.size() && !is_space(token[end])) ++end;
  token = token.substr(0, end);
  // "n7.1-3-gabc" is cut to "n7.1" here, then loses its "n" and becomes "7.1".
  token = token.substr(0, token.find('-'));
  if (token.starts_with('n')) token.remove_prefix(1);
  // The number parser accepts a leading "+", so the digit is required here. Builds named after a
  // revision, without a version number, are refused here as well.
  if (token.empty() || token.front() < '0' || token.front() > '9') return std::nullopt;
  const auto version = parse_ffmpeg_version_number(token);
  if (!version || !at_least(*version, minimum)) return std::nullopt;
  // The full text is returned, such as "5.1.9", although only 5 and 1 were compared.
  return std::string(token);
}

std::optional<std::string> probe_ffmpeg_version(const std::filesystem::path& executable,
                                                FfmpegVersion minimum) {
  std::string spawn_error;
  const auto run =
      platform::run_to_end({executable.string(), "-version"}, probe_time_limit, spawn_error);
  if (!spawn_error.empty() || run.exit.code != 0) return std::nullopt;
  return accepted_version(first_line(run.stdout_text), minimum);
}

bool probe_zscale_filter(const std::filesystem::path& ffmpeg) {
  std::string spawn_error;
  const auto run = platform::run_to_end({ffmpeg.string(), "-hide_banner", "-filters"},
                                        probe_time_limit, spawn_error);
  // The exit code is not considered. A false answer does not refuse the build, it only marks it as
  // lacking the filter.
  return spawn_error.empty() && run.stdout_text.find("zscale") != std::string::npos;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  std::string_view search_path) {
  while (!search_path.empty()) {
    const auto end = search_path.find(':');
    const auto folder = search_path.substr(0, end);
    search_path = end == std::string_view::npos ? "" : search_path.substr(end + 1);
    if (folder.empty()) continue;
    const auto candidate = std::filesystem::path(folder) / name;
    // The file type is tested as well because a folder can also carry the execute permission.
    if (regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) {
      std::error_code error;
      // PATH may hold relative entries, whose meaning would change with the current folder. If the
      // conversion fails, the search goes on with the next entry.
      auto absolute = std::filesystem::absolute(candidate, error);
      if (!error) return absolute;
    }
  }
  return std::nullopt;
}

bool has_ffmpeg_executables(const std::filesystem::path& folder) {
  return regular_file(folder / "ffmpeg") && regular_file(folder / "ffprobe");
}

std::optional<FfmpegInstall> find_ffmpeg_on_path(std::string_view search_path,
                                                 FfmpegVersion minimum) {
  // Each name is searched on its own, so the two may come from different folders. Only the first
  // match counts: if it is too old, later folders are not tried.
  const auto ffmpeg = find_on_path("ffmpeg", search_path);
  if (!ffmpeg) return std::nullopt;
  const auto ffprobe = find_on_path("ffprobe", search_path);
  if (!ffprobe) return std::nullopt;
  return accepted_build(*ffmpeg, *ffprobe, minimum, FfmpegSource::system);
}

std::optional<FfmpegInstall> find_ffmpeg_in_appdata(const std::filesystem::path& install_dir,
                                                    FfmpegVersion minimum) {
  // A cheap look at the files first, so that no child is started for a folder without an install.
  if (!has_ffmpeg_executables(install_dir)) return std::nullopt;
  return accepted_build(install_dir / "ffmpeg", install_dir / "ffprobe", minimum,
                        FfmpegSource::app_data);
}

}  // namespace velmiran
