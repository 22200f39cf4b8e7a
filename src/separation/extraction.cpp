/*
 * Turns one audio stream of a video into a WAV file in the separation cache. FFmpeg writes under a
 * partial name, a rename gives the finished file its final name, and only then does ffprobe read
 * its duration. Steps that fail return their error at once, so the later ones can rely on the
 * values before them. Progress goes to the event sink only when the caller supplied everything a
 * percentage needs.
 */
#include "separation/extraction.hpp"

#include "ffmpeg/media_input.hpp"
#include "platform/child_process.hpp"
#include "platform/uuid_v7.hpp"
#include "separation/diagnostics.hpp"
#include "separation/ffmpeg_run.hpp"
#include "separation/json_text.hpp"
#include "separation/stem_files.hpp"
#include "shell/json.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t default_sample_rate = 48'000;

// The "duration" of ffprobe's "format" section; 0 when absent or not a number.
double format_duration(const shell::Json& report) {
  const auto format = report.find("format");
  if (format == report.end() || !format->is_object()) return 0;
  const auto duration = format->find("duration");
  // ffprobe's JSON writes the duration as a string such as "12.500000", so a member of another
  // type counts as absent.
  if (duration == format->end() || !duration->is_string()) return 0;
  try {
    return std::stod(duration->get<std::string>());
  } catch (const std::exception&) {
    // std::stod throws both for text without a leading number and for a value out of range; either
    // ends up as 0 here.
    return 0;
  }
}

// A missing duration is no failure here: it comes back as 0, while a spawn error, a non-zero exit
// or unreadable JSON is an error.
Result<double> probed_duration(FfmpegState& ffmpeg, const fs::path& file) {
  auto ffprobe = ffprobe_path(ffmpeg);
  if (!ffprobe.ok()) return ffprobe.error();
  std::string spawn_error;
  const auto run = platform::run_to_end(
      {ffprobe.value().string(), "-v", "error", "-print_format", "json", "-show_format",
       "-select_streams", "a:0", "-show_streams", file.string()},
      std::chrono::milliseconds(0), spawn_error);
  if (!spawn_error.empty()) return CommandError("ffprobe spawn: " + spawn_error);
  if (run.exit.code != 0) return CommandError("ffprobe failed on extracted audio");
  const auto report = read_json(run.stdout_text);
  if (!report.ok())
    return CommandError("ffprobe parse: " + report.error().value.get<std::string>());
  return format_duration(report.value());
}

}  // namespace

shell::Json encode(const ExtractedSeparationAudio& audio) {
  return {
      {"path", audio.path}, {"duration_seconds", audio.duration_seconds}, {"bytes", audio.bytes}};
}

std::vector<std::string> extraction_arguments(const std::string& video, std::uint32_t audio_index,
                                              std::uint32_t sample_rate, bool progress,
                                              const fs::path& output) {
  // With `audio_index` 1 the map is "0:a:1", the second audio stream of the first input, as FFmpeg
  // counts from 0 within the type; "-y" overwrites without a question on the terminal.
  std::vector<std::string> arguments = {"-y",
                                        "-i",
                                        video,
                                        "-map",
                                        "0:a:" + std::to_string(audio_index),
                                        "-ac",
                                        "2",
                                        "-ar",
                                        std::to_string(sample_rate),
                                        "-c:a",
                                        "pcm_s16le"};
  // FFmpeg applies options to the output named after them, so these go in before the output path.
  if (progress) arguments.insert(arguments.end(), {"-progress", "pipe:1", "-nostats"});
  arguments.push_back(output.string());
  return arguments;
}

Result<ExtractedSeparationAudio> extract_audio_for_separation(
    const shell::App& app, const EventSink& events, FfmpegState& ffmpeg, const std::string& video,
    std::uint32_t audio_index, std::optional<std::uint32_t> sample_rate,
    std::optional<std::string> progress_event, std::optional<double> total_duration_seconds) {
  separation_warning("extract_audio_for_separation | video=" + video +
                     " audio_index=" + std::to_string(audio_index));
  auto input = local_media_input(video);
  if (!input.ok()) return input.error();
  auto folder = separation_cache_dir(app);
  if (!folder.ok()) return folder.error();
  const auto id = new_uuid_v7();
  const auto output = folder.value() / (id + ".wav");
  // Still ends in ".wav", because FFmpeg picks the container from the extension; being in the same
  // folder, the rename needs no copy across file systems.
  const auto partial = folder.value() / (id + ".part.wav");
  auto executable = ffmpeg_path(ffmpeg);
  if (!executable.ok()) return executable.error();
  // Either optional missing, or a total of 0 or less, means a quiet run; this also makes the
  // dereferences below valid.
  const bool progress = progress_event && total_duration_seconds && *total_duration_seconds > 0;
  auto argv = extraction_arguments(input.value(), audio_index,
                                   sample_rate.value_or(default_sample_rate), progress, partial);
  argv.insert(argv.begin(), executable.value().string());
  auto ran = progress ? run_ffmpeg_with_progress(std::move(argv), events, *progress_event,
                                                 *total_duration_seconds)
                      : run_ffmpeg_quietly(std::move(argv));
  std::error_code error;
  if (ran.ok()) fs::rename(partial, output, error);
  if (!ran.ok() || error) {
    // A separate code, so that the removal does not overwrite the rename error reported below.
    std::error_code ignored;
    fs::remove(partial, ignored);
    if (!ran.ok()) return ran.error();
    return CommandError("rename: " + error.message());
  }
  auto duration = probed_duration(ffmpeg, output);
  if (!duration.ok()) return duration.error();
  const auto size = fs::file_size(output, error);
  if (error) return CommandError("stat: " + error.message());
  ExtractedSeparationAudio audio{output.string(), duration.value(), size};
  separation_warning("extract OK | path=" + audio.path +
                     " duration=" + shell::Json(audio.duration_seconds).dump() +
                     "s bytes=" + std::to_string(size));
  return audio;
}

}  // namespace velmiran
