/*
 * Makes, caches and deletes the JPEG thumbnails of projects by running FFmpeg on their videos. A
 * project's picture has two companions: a .gen marker with the generation and video it was made
 * from, and a .lock marker that records a user's choice. get_or_generate_thumbnail reads both to
 * decide between returning the cached picture and rendering again. Renders go through
 * RenderTarget, which replaces the old picture only once a new one exists. The markers are written
 * after the picture, so a failed render does not mark anything as current.
 */
#include "media_cache/thumbnails.hpp"

#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "ffmpeg/media_input.hpp"
#include "ffmpeg/probe.hpp"
#include "log/utf8.hpp"
#include "platform/app_paths.hpp"
#include "platform/child_process.hpp"
#include "platform/file_replace.hpp"
#include "platform/unicode_space.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;

// The length is passed explicitly, so the check covers the whole path; a zero byte inside it
// counts as invalid too.
bool is_utf8(const fs::path& path) {
  const auto& text = path.native();
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// For text handed back to the caller: invalid bytes are replaced, so the result may differ from
// the real path and must not be used to open the file.
std::string path_text(const fs::path& path) {
  return log::decode_utf8_lossy(path.native());
}

// Seconds with three decimals for FFmpeg's command line, for example 2 becomes "2.000".
std::string fixed3(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// Builds the path of one of a project's files, so id "p1" with "gen" gives thumbnails/p1.gen. As a
// side effect the thumbnails folder is created when it is absent.
Result<fs::path> marker_path(const shell::App& app, std::string_view project_id,
                             std::string_view extension) {
  // The id becomes part of a file name, so it has to pass validate_id before any path is built
  // from it.
  if (auto valid = validate_id(project_id); !valid.ok()) return valid.error();
  auto folder = thumbnails_dir(app);
  if (!folder.ok()) return folder.error();
  return folder.value() / (std::string(project_id) + "." + std::string(extension));
}

// A temporary picture beside its target (".<name>-XXXXXX.jpg", so FFmpeg still picks JPEG from
// the extension), renamed over the target only when FFmpeg wrote something into it; removed
// otherwise.
class RenderTarget {
 public:
  // The temporary file lies in the target's own folder because rename cannot move a file across
  // file systems.
  explicit RenderTarget(const fs::path& target) : target_(target) {
    auto pattern = (target.parent_path() / ("." + target.stem().string() + "-XXXXXX.jpg")).string();
    // The 4 is the length of ".jpg", which mkstemps leaves alone while it fills in the X
    // characters before it. The descriptor is closed at once, since FFmpeg opens the file by name.
    const int fd = mkstemps(pattern.data(), 4);
    if (fd >= 0) {
      ::close(fd);
      path_ = pattern;
    }
  }
  // After a successful keep the path is empty, so only a picture that was not kept is deleted
  // here.
  ~RenderTarget() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  RenderTarget(const RenderTarget&) = delete;
  RenderTarget& operator=(const RenderTarget&) = delete;

  // The file FFmpeg writes; the target itself when no temporary file could be made.
  const fs::path& path() const { return path_.empty() ? target_ : path_; }

  // A file that is missing or cannot be read counts as 0 bytes, which keep treats as no picture.
  std::uintmax_t size() const {
    std::error_code ignored;
    const auto bytes = fs::file_size(path(), ignored);
    return ignored ? 0 : bytes;
  }

  // Moves a non-empty picture over the target; false when there is none.
  bool keep() {
    if (size() == 0) return false;
    // Without a temporary file FFmpeg has written straight to the target, so there is nothing to
    // move. Otherwise the mode is widened first, because mkstemps creates files that only their
    // owner can read.
    if (path_.empty()) return true;
    ::chmod(path_.c_str(), 0644);
    // When the rename fails, path_ stays set and the destructor removes the temporary file.
    if (::rename(path_.c_str(), target_.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  fs::path target_;
  fs::path path_;
};

constexpr const char* no_picture_text =
    "Aucune image n'a pu être extraite à cet instant de la vidéo.";

// Arguments that write a single frame of the video as a JPEG. The first -ss jumps quickly in the
// input, the second decodes on from there to the wanted moment. -y is needed because the temporary
// output file already exists and FFmpeg would otherwise refuse to overwrite it.
std::vector<std::string> render_arguments(const fs::path& ffmpeg, const fs::path& video,
                                          const fs::path& output, double time, std::string filter) {
  const auto seek = thumbnail_seek(time);
  return {ffmpeg.string(),
          "-hide_banner",
          "-loglevel",
          "error",
          "-ss",
          seek.before_input,
          "-i",
          ffmpeg_file_input(video),
          "-ss",
          seek.after_input,
          "-frames:v",
          "1",
          "-vf",
          std::move(filter),
          "-q:v",
          "2",
          "-y",
          output.string()};
}

// The HDR filter is chosen only when the source is HDR and FFmpeg has zscale. An HDR source
// without zscale gets the SDR filter, the case in which mark_current leaves the marker alone.
std::string frame_filter(bool hdr, bool zscale) {
  return std::string(hdr && zscale ? thumbnail_hdr_filter : thumbnail_sdr_filter);
}

// Both programs must be found; the first one missing decides the error.
Result<ThumbnailTools> thumbnail_tools(FfmpegState& state) {
  auto ffmpeg = ffmpeg_path(state);
  if (!ffmpeg.ok()) return ffmpeg.error();
  auto ffprobe = ffprobe_path(state);
  if (!ffprobe.ok()) return ffprobe.error();
  return ThumbnailTools{ffmpeg.value(), ffprobe.value(), ffmpeg_has_zscale(state)};
}

// The probe's duration and HDR flag; without a probe, FFmpeg's banner duration (0 when none)
// and SDR.
std::pair<double, bool> duration_and_hdr(const ThumbnailTools& tools, const fs::path& video) {
  auto probe = probe_video(video, tools.ffprobe);
  if (probe.ok()) return {probe.value().duration_sec, probe.value().hdr};
  return {ffmpeg_duration_sec(tools.ffmpeg, video).value_or(0.0), false};
}

// An unreadable or non-UTF-8 lock yields empty text, which parse_thumbnail_lock takes for a choice
// without a frame, so refresh_locked keeps the user's picture instead of rendering over it.
std::string read_text_or_empty(const fs::path& file) {
  auto text = read_whole_file(file);
  if (!text.ok()) return {};
  const auto& bytes = text.value();
  return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr) ? bytes : "";
}

void remove_file_ignoring_errors(const fs::path& file) {
  if (!names_regular_file(file)) return;
  std::error_code ignored;
  fs::remove(file, ignored);
}

// Records the picture as current unless it is an HDR source rendered without tone mapping.
void mark_current(const shell::App& app, const std::string& project_id,
                  const std::optional<std::string>& video_path, bool hdr, bool zscale) {
  // The unchanged marker lets an old generation go on counting as stale, so a later call can
  // render again, with tone mapping if zscale is there by then. A failed write is ignored because
  // the picture itself is already in place.
  if (!hdr || zscale) static_cast<void>(write_thumbnail_gen(app, project_id, video_path));
}

Result<Nothing> write_lock(const fs::path& lock, std::string_view text) {
  if (auto written = replace_file_contents(lock, text); !written.ok()) {
    return "write lock: " + written.error().value.get<std::string>();
  }
  return Nothing{};
}

// The thumbnail and its lock marker, for a user's choice.
Result<std::pair<fs::path, fs::path>> chosen_files(const shell::App& app,
                                                   std::string_view project_id) {
  auto thumb = thumbnail_path(app, project_id);
  if (!thumb.ok()) return thumb.error();
  auto lock = thumbnail_lock_path(app, project_id);
  if (!lock.ok()) return lock.error();
  return std::pair(thumb.value(), lock.value());
}

// Steps of `get_or_generate_thumbnail` for a locked thumbnail of an old generation.
std::string refresh_locked(const shell::App& app, FfmpegState& ffmpeg, const std::string& video,
                           const std::string& project_id, const fs::path& thumb,
                           const fs::path& lock) {
  // The lock has three outcomes here: no frame means the user's own image, a frame with a time can
  // be rendered again, and a frame whose time is unreadable leaves the picture as it is.
  const auto choice = parse_thumbnail_lock(read_text_or_empty(lock));
  if (!choice.frame) {
    // A custom image does not come from the video, so there is nothing to render. Only the
    // generation is raised, without a video path, and the next call returns early.
    static_cast<void>(write_thumbnail_gen(app, project_id, std::nullopt));
    return path_text(thumb);
  }
  if (!choice.time) return path_text(thumb);
  auto tools = thumbnail_tools(ffmpeg);
  // From here on a failure still returns the existing picture. The marker keeps its old
  // generation, so the next call tries again.
  if (!tools.ok()) return path_text(thumb);
  auto hdr = thumbnail_from_time_blocking(tools.value(), video, thumb, *choice.time);
  if (hdr.ok()) mark_current(app, project_id, video, hdr.value(), tools.value().zscale);
  return path_text(thumb);
}

// Unlike refresh_locked, this reports a failure to the caller. The marker is written only after
// the render has succeeded.
Result<std::string> generate_automatic(const shell::App& app, FfmpegState& ffmpeg,
                                       const std::string& video, const std::string& project_id,
                                       const fs::path& thumb) {
  auto tools = thumbnail_tools(ffmpeg);
  if (!tools.ok()) return tools.error();
  auto hdr = auto_thumbnail_blocking(tools.value(), video, thumb);
  if (!hdr.ok()) return hdr.error();
  mark_current(app, project_id, video, hdr.value(), tools.value().zscale);
  return path_text(thumb);
}

// Answers from the disk alone, without starting FFmpeg or looking at the video or the generation.
// A locked picture is accepted at any size, an unlocked one only when thumbnail_is_valid agrees.
Result<std::string> cached_thumbnail(const shell::App& app, const std::string& project_id,
                                     const fs::path& thumb) {
  auto lock = thumbnail_lock_path(app, project_id);
  const bool locked = lock.ok() && names_regular_file(lock.value());
  if (names_regular_file(thumb) && (locked || thumbnail_is_valid(thumb))) return path_text(thumb);
  return CommandError("thumbnail not cached");
}

}  // namespace

Result<fs::path> thumbnails_dir(const shell::App& app) {
  const auto folder = app.paths().cache / "thumbnails";
  std::error_code error;
  // A folder that already exists is no error, so this can run on every path request.
  fs::create_directories(folder, error);
  if (error) return "create thumbnails dir: " + error.message();
  return folder;
}

Result<fs::path> thumbnail_path(const shell::App& app, std::string_view project_id) {
  return marker_path(app, project_id, "jpg");
}

Result<fs::path> thumbnail_gen_path(const shell::App& app, std::string_view project_id) {
  return marker_path(app, project_id, "gen");
}

Result<fs::path> thumbnail_lock_path(const shell::App& app, std::string_view project_id) {
  return marker_path(app, project_id, "lock");
}

// Creates the project's own folder below thumbnails/frames. As in marker_path, the id is checked
// before it is used as a folder name.
Result<fs::path> thumbnail_frames_dir(const shell::App& app, std::string_view project_id) {
  if (auto valid = validate_id(project_id); !valid.ok()) return valid.error();
  auto folder = thumbnails_dir(app);
  if (!folder.ok()) return folder.error();
  const auto frames = folder.value() / "frames" / project_id;
  std::error_code error;
  fs::create_directories(frames, error);
  if (error) return "create frames dir: " + error.message();
  return frames;
}

// A missing file gives an error and so counts as invalid, like one below the minimum size.
bool thumbnail_is_valid(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return !error && size >= thumbnail_min_valid_bytes;
}

// The first line is the generation, the second the video path, and later lines are ignored.
// "3\r\n/a.mp4" gives generation 3 and "/a.mp4". An empty second line leaves the path unset.
ThumbnailGen parse_thumbnail_gen(std::string_view text) {
  // Line ends may be "\r\n": the carriage return goes with the trimmed white space.
  ThumbnailGen gen;
  const auto newline = text.find('\n');
  auto first = platform::trim_unicode_space(text.substr(0, newline));
  // from_chars does not accept a leading plus sign, so it is taken off first.
  if (first.starts_with('+')) first.remove_prefix(1);
  std::uint32_t number = 0;
  const auto parsed = std::from_chars(first.data(), first.data() + first.size(), number);
  // The whole line must be a number that fits 32 bits. "3x" or "5000000000" leaves the default
  // generation in place, while the path on the second line is still read.
  if (!first.empty() && parsed.ec == std::errc() && parsed.ptr == first.data() + first.size()) {
    gen.generation = number;
  }
  if (newline == std::string_view::npos) return gen;
  const auto rest = text.substr(newline + 1);
  const auto second = platform::trim_unicode_space(rest.substr(0, rest.find('\n')));
  if (!second.empty()) gen.video_path = std::string(second);
  return gen;
}

// A marker that is missing, unreadable or not UTF-8 gives the default value instead of an error,
// so callers need no failure branch.
ThumbnailGen read_thumbnail_gen(const shell::App& app, std::string_view project_id) {
  auto path = thumbnail_gen_path(app, project_id);
  if (!path.ok()) return {};
  auto text = read_whole_file(path.value());
  if (!text.ok()) return {};
  const auto& bytes = text.value();
  if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return {};
  return parse_thumbnail_gen(bytes);
}

Result<Nothing> write_thumbnail_gen(const shell::App& app, std::string_view project_id,
                                    const std::optional<std::string>& video_path) {
  auto path = thumbnail_gen_path(app, project_id);
  if (!path.ok()) return path.error();
  auto text = std::to_string(thumbnail_generation);
  // The path is made valid UTF-8 because read_thumbnail_gen rejects the whole marker, generation
  // included, when any byte of it is invalid.
  if (video_path) text += "\n" + log::decode_utf8_lossy(*video_path);
  if (auto written = replace_file_contents(path.value(), text); !written.ok()) {
    return "write thumbnail gen: " + written.error().value.get<std::string>();
  }
  return Nothing{};
}

// "frame:12.5" gives a frame at 12.5, "frame:abc" a frame without a time, and "custom" no frame at
// all.
ThumbnailLock parse_thumbnail_lock(std::string_view text) {
  constexpr std::string_view frame = "frame:";
  if (!text.starts_with(frame)) return {};
  auto number = platform::trim_unicode_space(text.substr(frame.size()));
  if (number.starts_with('+')) number.remove_prefix(1);  // "+12.5" is a time like "12.5"
  double time = 0;
  const auto parsed = std::from_chars(number.data(), number.data() + number.size(), time);
  // from_chars also reads "nan" and "inf", which are no usable times; isfinite turns them away.
  // Text left over after the number makes the time unreadable as well.
  const bool whole = !number.empty() && parsed.ec == std::errc() &&
                     parsed.ptr == number.data() + number.size() && std::isfinite(time);
  return {true, whole ? std::optional(time) : std::nullopt};
}

// Fixed notation without a precision writes the shortest digits that read back as the same double,
// so parse_thumbnail_lock recovers the exact time. The largest doubles need over 300 digits in
// this form, hence the size of the buffer.
std::string frame_lock_text(double time) {
  char digits[400];
  const auto written =
      std::to_chars(digits, digits + sizeof digits, time, std::chars_format::fixed);
  return "frame:" + std::string(digits, written.ptr);
}

// Splits a time into a quick jump to 2 seconds before it and an exact seek for the rest. 10 gives
// "8.000" and "2.000"; 1.5 gives "0.000" and "1.500", since the jump never goes below zero.
SeekTexts thumbnail_seek(double time) {
  const double before = std::isnan(time) ? 0.0 : std::max(time - 2.0, 0.0);
  return {fixed3(before), fixed3(time - before)};
}

// Moments to try in turn: a share of the duration, at least 1 second and at most the step's upper
// limit. 100 seconds gives 10, 30, 50 and 75; an hour gives 30, 180, 600 and 1200.
std::vector<double> auto_thumbnail_times(double duration) {
  // Written as a negation so that NaN, like zero or a negative duration, takes the fixed times.
  if (!(duration > 0)) return {5, 10, 30, 60};
  const std::pair<double, double> steps[] = {{0.1, 30}, {0.3, 180}, {0.5, 600}, {0.75, 1200}};
  std::vector<double> times;
  for (const auto& [factor, upper] : steps) {
    times.push_back(std::min(upper, std::max(1.0, factor * duration)));
  }
  return times;
}

// Reads the first well-formed "Duration: hh:mm:ss.f" of the banner as seconds: "00:01:02.50" gives
// 60 + 2 + 0.5 = 62.5. An entry such as "N/A" is skipped and the search goes on.
std::optional<double> parse_banner_duration(std::string_view banner) {
  constexpr std::string_view key = "Duration:";
  const auto digits = [](std::string_view text, std::size_t at, std::size_t count) {
    // The bounds check also protects the substr calls below, which would throw for a start beyond
    // the end of the text.
    if (at + count > text.size()) return false;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
  };
  const auto number = [](std::string_view text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  };
  for (auto at = banner.find(key); at != std::string_view::npos; at = banner.find(key, at + 1)) {
    auto p = at + key.size();
    while (p < banner.size() && g_ascii_isspace(banner[p])) ++p;
    // The order of these tests matters: each digit test proves that the text reaches the position
    // where the next substr starts.
    if (!digits(banner, p, 2) || banner.substr(p + 2, 1) != ":" || !digits(banner, p + 3, 2) ||
        banner.substr(p + 5, 1) != ":" || !digits(banner, p + 6, 2) ||
        banner.substr(p + 8, 1) != "." || !digits(banner, p + 9, 1)) {
      continue;
    }
    // One fraction digit is required and up to three are used; further digits are left out.
    std::size_t fraction = 1;
    while (fraction < 3 && digits(banner, p + 9 + fraction, 1)) ++fraction;
    return number(banner.substr(p, 2)) * 3600 + number(banner.substr(p + 3, 2)) * 60 +
           number(banner.substr(p + 6, 2)) +
           number("0." + std::string(banner.substr(p + 9, fraction)));
  }
  return std::nullopt;
}

std::optional<double> ffmpeg_duration_sec(const fs::path& ffmpeg, const fs::path& video) {
  if (!is_utf8(video)) return std::nullopt;
  std::string spawn_error;
  // FFmpeg is given no output file, so it prints the input's details and exits with an error. For
  // that reason the exit code is not looked at, only the text on stderr.
  const auto run =
      platform::run_to_end({ffmpeg.string(), "-hide_banner", "-i", ffmpeg_file_input(video)},
                           thumbnail_run_limit, spawn_error);
  if (!spawn_error.empty()) return std::nullopt;
  return parse_banner_duration(log::decode_utf8_lossy(run.stderr_text));
}

Result<Nothing> run_ffmpeg_capture(std::vector<std::string> argv, std::chrono::milliseconds limit) {
  std::string spawn_error;
  // Both pipes are drained while FFmpeg runs, so a talkative child never stalls on them.
  const auto run = platform::run_to_end(std::move(argv), limit, spawn_error);
  if (!spawn_error.empty()) return "ffmpeg spawn: " + spawn_error;
  // Tested before the exit code, so a run stopped at the limit is reported as a timeout and not by
  // its code.
  if (run.exit.timed_out) return "timeout";
  if (run.exit.code == 0) return Nothing{};
  // FFmpeg's words only when they are UTF-8 text; otherwise the failure alone.
  const auto& words = run.stderr_text;
  const bool text = g_utf8_validate(words.data(), static_cast<gssize>(words.size()), nullptr);
  return "ffmpeg failed: " +
         std::string(text ? platform::trim_unicode_space(words) : std::string_view());
}

Result<Nothing> render_thumbnail(const fs::path& ffmpeg, const fs::path& video,
                                 const fs::path& output, double time, bool hdr, bool zscale) {
  // Both paths are checked before RenderTarget creates its temporary file. A failure at any step
  // leaves the earlier picture in place, unless no temporary file could be made.
  if (!is_utf8(video)) return "video path not utf-8";
  if (!is_utf8(output)) return "out path not utf-8";
  RenderTarget target(output);
  auto ran = run_ffmpeg_capture(
      render_arguments(ffmpeg, video, target.path(), time, frame_filter(hdr, zscale)));
  if (!ran.ok()) return ran;
  // FFmpeg succeeds without writing anything when the time lies past the last frame.
  if (!target.keep()) return CommandError(no_picture_text);
  return Nothing{};
}

Result<Nothing> render_auto_thumbnail(const fs::path& ffmpeg, const fs::path& video,
                                      const fs::path& output, double duration, bool hdr,
                                      bool zscale) {
  // The thumbnail filter picks the most representative frame out of 50, which helps to avoid black
  // or blended frames around the chosen moment.
  const auto filter = "thumbnail=50," + frame_filter(hdr, zscale);
  std::optional<std::string> last_error;
  // One temporary file serves all the attempts; each FFmpeg run may overwrite what the one before
  // it left.
  RenderTarget target(output);
  for (const double time : auto_thumbnail_times(duration)) {
    if (!is_utf8(video)) {
      last_error = "video path not utf-8";
      continue;
    }
    if (!is_utf8(output)) {
      last_error = "cache path not utf-8";
      continue;
    }
    auto ran = run_ffmpeg_capture(render_arguments(ffmpeg, video, target.path(), time, filter));
    if (!ran.ok()) {
      // An error does not end the loop, because a later moment may still work. Only the last error
      // is kept for the final message.
      last_error = ran.error().value.get<std::string>();
    } else if (target.size() >= thumbnail_min_valid_bytes) {
      // The first picture that reaches the minimum size wins, and the remaining times are not
      // tried.
      target.keep();
      return Nothing{};
    }
  }
  // A small picture of the last attempt, or an earlier thumbnail no attempt replaced.
  if (target.keep() || names_regular_file(output)) return Nothing{};
  return CommandError(last_error.value_or("thumbnail generation failed"));
}

Result<bool> thumbnail_from_time_blocking(const ThumbnailTools& tools, const fs::path& video,
                                          const fs::path& output, double time) {
  // Only the HDR flag is needed, as the time is given. A failed probe counts as SDR and does not
  // stop the render. The flag is returned so that the caller can pass it to mark_current.
  auto probe = probe_video(video, tools.ffprobe);
  const bool hdr = probe.ok() && probe.value().hdr;
  auto rendered = render_thumbnail(tools.ffmpeg, video, output, time, hdr, tools.zscale);
  if (!rendered.ok()) return rendered.error();
  return hdr;
}

Result<bool> auto_thumbnail_blocking(const ThumbnailTools& tools, const fs::path& video,
                                     const fs::path& output) {
  const auto [duration, hdr] = duration_and_hdr(tools, video);
  auto rendered = render_auto_thumbnail(tools.ffmpeg, video, output, duration, hdr, tools.zscale);
  if (!rendered.ok()) return rendered.error();
  return hdr;
}

shell::Json encode(const FrameInfo& frame) {
  auto json = shell::Json::object();
  json["path"] = frame.path;
  json["timeSec"] = frame.time_sec;
  return json;
}

// Spreads the frames evenly and leaves out both ends: 3 frames of 100 seconds lie at 25, 50 and
// 75. With no known duration they lie at 5, 15, 25 and so on. A count of 0 is treated as 1.
std::vector<double> candidate_frame_times(std::uint32_t count, double duration) {
  const std::uint32_t n = std::max<std::uint32_t>(count, 1);
  std::vector<double> times;
  times.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    times.push_back(duration > 0 ? (static_cast<double>(i + 1) * duration) / (n + 1.0)
                                 : 5.0 + 10.0 * i);
  }
  return times;
}

// The checks run from cheap to costly, and FFmpeg starts only when no earlier one has settled the
// answer. A locked picture is never replaced by an automatic one here.
Result<std::string> get_or_generate_thumbnail(const shell::App& app, FfmpegState& ffmpeg,
                                              const std::string& video_path,
                                              const std::string& project_id, bool cached_only) {
  auto thumb_path = thumbnail_path(app, project_id);
  if (!thumb_path.ok()) return thumb_path.error();
  const auto& thumb = thumb_path.value();
  if (cached_only) return cached_thumbnail(app, project_id, thumb);

  const auto gen = read_thumbnail_gen(app, project_id);
  // A marker without a video path, as written for a custom image, is judged by its generation
  // alone.
  const bool stale =
      gen.generation < thumbnail_generation || (gen.video_path && *gen.video_path != video_path);
  auto lock_path = thumbnail_lock_path(app, project_id);
  if (!lock_path.ok()) return lock_path.error();
  const bool thumb_exists = names_regular_file(thumb);
  const bool locked = names_regular_file(lock_path.value());
  // Returns before the video is looked at, so a user's choice holds even when the video has moved
  // or been replaced.
  if (gen.generation >= thumbnail_generation && thumb_exists && locked) return path_text(thumb);

  const bool video_exists = names_regular_file(video_path);
  if (!thumb_exists && !video_exists) return CommandError("video file not found");
  // With the video gone, an old picture is better than none, even if it is stale.
  if (!video_exists) return path_text(thumb);
  if (!thumb_exists) return generate_automatic(app, ffmpeg, video_path, project_id, thumb);
  // Only an old generation gets here, since a locked picture of the current one was returned
  // above.
  if (locked) return refresh_locked(app, ffmpeg, video_path, project_id, thumb, lock_path.value());

  std::error_code error;
  const auto video_time = fs::last_write_time(video_path, error);
  if (error) return CommandError("stat video: " + error.message());
  const auto thumb_time = fs::last_write_time(thumb, error);
  if (error) return CommandError("stat cache: " + error.message());
  // An unlocked picture is rendered again when its marker is outdated or names another video, when
  // the video was modified after it, or when the file is too small.
  if (stale || thumb_time < video_time || !thumbnail_is_valid(thumb)) {
    return generate_automatic(app, ffmpeg, video_path, project_id, thumb);
  }
  return path_text(thumb);
}

Result<std::vector<FrameInfo>> extract_video_frames(const shell::App& app, FfmpegState& ffmpeg,
                                                    const std::string& video_path,
                                                    const std::string& project_id,
                                                    std::uint32_t count) {
  if (!names_regular_file(video_path)) return "video file not found";
  auto folder = thumbnail_frames_dir(app, project_id);
  if (!folder.ok()) return folder.error();
  auto tools = thumbnail_tools(ffmpeg);
  if (!tools.ok()) return tools.error();
  if (count > max_candidate_frames) return "count too large: at most 50 frames";

  // Probed once for the whole batch, not once per frame.
  const auto [duration, hdr] = duration_and_hdr(tools.value(), video_path);
  std::vector<FrameInfo> frames;
  for (const double time : candidate_frame_times(count, duration)) {
    // The number of finished frames doubles as the index, so names run from frame-0.jpg upwards
    // and a new request overwrites the earlier files of the same names.
    const auto output = folder.value() / ("frame-" + std::to_string(frames.size()) + ".jpg");
    auto rendered =
        render_thumbnail(tools.value().ffmpeg, video_path, output, time, hdr, tools.value().zscale);
    // One failed frame fails the whole request; frames already written stay on disk.
    if (!rendered.ok()) return rendered.error();
    frames.push_back({path_text(output), time});
  }
  return frames;
}

Result<std::string> set_project_thumbnail_from_frame(const shell::App& app, FfmpegState& ffmpeg,
                                                     const std::string& video_path,
                                                     const std::string& project_id,
                                                     double frame_time) {
  if (!names_regular_file(video_path)) return CommandError("video file not found");
  auto files = chosen_files(app, project_id);
  if (!files.ok()) return files.error();
  const auto& [thumb, lock] = files.value();
  auto tools = thumbnail_tools(ffmpeg);
  if (!tools.ok()) return tools.error();

  // The picture comes first and the lock after it, so a failed render does not lock the project to
  // a frame that was never made. The stored time lets refresh_locked render the same frame again
  // for a newer generation.
  auto hdr = thumbnail_from_time_blocking(tools.value(), video_path, thumb, frame_time);
  if (!hdr.ok()) return hdr.error();
  if (auto written = write_lock(lock, frame_lock_text(frame_time)); !written.ok()) {
    return written.error();
  }
  mark_current(app, project_id, video_path, hdr.value(), tools.value().zscale);
  return path_text(thumb);
}

Result<std::string> set_custom_project_thumbnail(const shell::App& app, FfmpegState& ffmpeg,
                                                 const std::string& project_id,
                                                 const std::string& image_path) {
  if (!names_regular_file(image_path)) return CommandError("image file not found");
  auto files = chosen_files(app, project_id);
  if (!files.ok()) return files.error();
  const auto& [thumb, lock] = files.value();
  // A still image needs no probe, so only FFmpeg is looked up and the SDR filter is used
  // throughout.
  auto program = ffmpeg_path(ffmpeg);
  if (!program.ok()) return program.error();

  if (!is_utf8(image_path)) return CommandError("image path not utf-8");
  if (!is_utf8(thumb)) return CommandError("cache path not utf-8");
  RenderTarget target(thumb);
  auto ran =
      run_ffmpeg_capture({program.value().string(), "-hide_banner", "-loglevel", "error", "-i",
                          ffmpeg_file_input(image_path), "-vf", std::string(thumbnail_sdr_filter),
                          "-frames:v", "1", "-q:v", "2", "-y", target.path().string()});
  if (!ran.ok()) return ran.error();
  if (!target.keep()) return CommandError(no_picture_text);
  // Any text that does not start with "frame:" marks a picture that cannot be rendered again from
  // the video.
  if (auto written = write_lock(lock, "custom"); !written.ok()) return written.error();
  // No video path is stored, so a change of video does not make this marker stale.
  static_cast<void>(write_thumbnail_gen(app, project_id, std::nullopt));
  return path_text(thumb);
}

Result<Nothing> clear_project_thumbnail_lock(const shell::App& app, const std::string& project_id) {
  // The three functions share one signature, which lets the loop call them in turn. With the
  // picture gone too, the next uncached request renders an automatic one.
  for (const auto& path : {thumbnail_lock_path, thumbnail_path, thumbnail_gen_path}) {
    auto file = path(app, project_id);
    if (!file.ok()) return file.error();
    remove_file_ignoring_errors(file.value());
  }
  return Nothing{};
}

Result<Nothing> delete_thumbnail(const shell::App& app, const std::string& project_id) {
  auto thumb = thumbnail_path(app, project_id);
  if (!thumb.ok()) return thumb.error();
  if (names_regular_file(thumb.value())) {
    std::error_code error;
    fs::remove(thumb.value(), error);
    // Leaving here keeps both markers, so a picture that could not be removed does not lose its
    // lock.
    if (error) return "remove thumbnail: " + error.message();
  }
  for (const auto& path : {thumbnail_lock_path, thumbnail_gen_path}) {
    auto file = path(app, project_id);
    if (!file.ok()) return file.error();
    remove_file_ignoring_errors(file.value());
  }
  auto folder = thumbnails_dir(app);
  if (!folder.ok()) return folder.error();
  std::error_code ignored;
  // thumbnail_path has already put the id through validate_id; that has to stay ahead of this
  // recursive delete, which uses the id as a folder name.
  fs::remove_all(folder.value() / "frames" / project_id, ignored);
  return Nothing{};
}

}  // namespace velmiran
