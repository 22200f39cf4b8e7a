/*
 * Runs FFmpeg on one audio track of a local file and leaves a 48 kHz, 16-bit stereo WAV in the
 * project's stem folder. The extraction checks its inputs, builds the filter and finds both tools
 * before it starts anything, so a refused request writes no audio. FFmpeg then fills a temporary
 * file, which is renamed on success and probed for its duration. The filter builder and the
 * error-line joiner are plain text helpers used along that path, and the only state shared between
 * calls is the FfmpegState passed in.
 */
#include "separation/center_cut.hpp"

#include <deque>
#include <filesystem>

#include "commands/payloads.hpp"
#include "ffmpeg/media_input.hpp"
#include "platform/app_paths.hpp"
#include "platform/file_replace.hpp"
#include "projects/merge_move.hpp"
#include "separation/audio_import.hpp"
#include "separation/ffmpeg_run.hpp"
#include "separation/stem_id.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;

// With "<" the pan filter scales each output's gains to a total of 1, which avoids clipping. When
// all the named left channels exist the gains add up to 3.621, so FL ends up at about 0.276. FC
// and LFE are dropped simply by not being named.
constexpr std::string_view pan_expression =
    "pan=stereo|FL<FL+0.707*FLC+0.707*BL+0.707*SL+0.5*BC|FR<FR+0.707*FRC+0.707*BR+0.707*SR+0.5*BC";
constexpr std::string_view progress_event = "center-cut://progress";

}  // namespace

Result<std::string> center_cut_filter(const std::optional<std::string>& assume_layout) {
  if (!assume_layout) return std::string(pan_expression);
  if (*assume_layout == "5.1" || *assume_layout == "7.1") {
    // The pan gains are looked up by channel name, so aformat must come first to give the track a
    // layout: "5.1" yields "aformat=channel_layouts=5.1," followed by the pan text. The layout is
    // pasted in unescaped, which is why just two exact strings are accepted.
    return "aformat=channel_layouts=" + *assume_layout + "," + std::string(pan_expression);
  }
  return CommandError("assume_layout non supporté: " + quoted(fs::path(*assume_layout)));
}

std::string last_lines_joined(std::string_view text) {
  std::deque<std::string_view> lines;
  // A final newline adds no empty line: "a\nb\nc\nd\n" gives "b | c | d". The deque holds views
  // into `text` and never keeps more than three.
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lines.size() > 3) lines.pop_front();
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  std::string joined;
  for (const auto line : lines) {
    if (!joined.empty()) joined += " | ";
    joined += line;
  }
  return joined;
}

shell::Json encode(const CenterCutResult& result) {
  return {{"filePath", result.file_path}, {"duration", finite_or_null(result.duration)}};
}

Result<CenterCutResult> extract_center_cut_track(const shell::App& app, const EventSink& events,
                                                 FfmpegState& ffmpeg, const std::string& project_id,
                                                 const std::string& video_path,
                                                 std::uint32_t audio_index,
                                                 const std::string& stem_id,
                                                 const std::optional<std::string>& assume_layout,
                                                 std::optional<double> total_duration_seconds) {
  // The id becomes part of two file names below, so it is validated before any path is built.
  auto valid = validate_stem_id(stem_id);
  if (!valid.ok()) return valid.error();
  if (!names_regular_file(video_path)) return CommandError("fichier introuvable: " + video_path);
  if (auto local = check_local_media(video_path); !local.ok()) return local.error();
  auto filter = center_cut_filter(assume_layout);
  if (!filter.ok()) return filter.error();
  auto folder = project_stems_dir(app, project_id);
  if (!folder.ok()) return folder.error();
  const auto output = folder.value() / (stem_id + ".wav");
  const auto partial = folder.value() / (stem_id + ".wav.tmp");
  auto executable = ffmpeg_path(ffmpeg);
  if (!executable.ok()) return executable.error();
  auto prober = ffprobe_path(ffmpeg);
  if (!prober.ok()) return prober.error();
  const bool progress = total_duration_seconds && *total_duration_seconds > 0;
  // "-map 0:a:N" counts audio streams from 0, so index 1 is the second one. "-y" overwrites a
  // leftover temporary file, and "-f wav" is needed because FFmpeg cannot infer the format from a
  // name ending in ".tmp".
  std::vector<std::string> argv = {executable.value().string(),
                                   "-y",
                                   "-i",
                                   ffmpeg_file_input(video_path),
                                   "-map",
                                   "0:a:" + std::to_string(audio_index),
                                   "-vn",
                                   "-af",
                                   filter.value(),
                                   "-ac",
                                   "2",
                                   "-ar",
                                   "48000",
                                   "-c:a",
                                   "pcm_s16le",
                                   "-f",
                                   "wav"};
  if (progress) argv.insert(argv.end(), {"-progress", "pipe:1", "-nostats"});
  // The output name goes last because FFmpeg applies options to the file that follows them.
  argv.push_back(partial.string());
  auto ran = progress ? run_ffmpeg_with_progress(std::move(argv), events, progress_event,
                                                 *total_duration_seconds)
                      : run_ffmpeg_quietly(std::move(argv));
  if (!ran.ok()) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    const auto& cause = ran.error().value;
    return CommandError("ffmpeg (coupe du canal central): " +
                        last_lines_joined(cause.is_string() ? cause.get<std::string>() : ""));
  }
  std::error_code error;
  // Both names are in one folder, so the final name appears only once FFmpeg has succeeded, and an
  // earlier stem with the same id is replaced.
  fs::rename(partial, output, error);
  if (error) return CommandError("rename: " + error.message());
  auto report = ffprobe_report(ffmpeg, output.string());
  if (!report.ok()) {
    const auto& text = report.error().value;
    // The WAV is already in place here. Only a failure to start ffprobe is returned as an error;
    // other probe failures still give the path, with duration 0.
    if (text.is_string() && text.get<std::string>().starts_with("ffprobe spawn: ")) {
      return report.error();
    }
    return CenterCutResult{output.string(), 0};
  }
  auto stream = probe_audio_stream(report.value());
  return CenterCutResult{output.string(), stream.ok() ? stream.value().duration : 0};
}

}  // namespace velmiran
