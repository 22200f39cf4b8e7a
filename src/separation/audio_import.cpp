/*
 * Imports an audio file as a project stem by probing it with ffprobe and converting it with
 * FFmpeg. The import checks the id and the source first, then reads the source's properties from
 * the report, so a file without audio is refused before any conversion. FFmpeg writes to a
 * temporary name that becomes the stem only by a rename after success. Failures come back as
 * results that name the step that failed.
 */
#include "separation/audio_import.hpp"

#include <charconv>
#include <filesystem>

#include "ffmpeg/media_input.hpp"
#include "ffmpeg/tool_run.hpp"
#include "platform/app_paths.hpp"
#include "platform/child_process.hpp"
#include "platform/file_replace.hpp"
#include "separation/json_text.hpp"
#include "separation/stem_id.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;

// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> decimal_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  // Digits alone can still overflow: "4294967296" is out of range and gives no value.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads a number stored as JSON text, such as "12.48". The whole text must parse, so "N/A" or
// "12s" gives no value and the caller can fall back to another one.
std::optional<double> decimal_seconds(const shell::Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  const auto text = member->get<std::string>();
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<AudioStreamInfo> probe_audio_stream(const shell::Json& report) {
  const auto streams = report.is_object() ? report.find("streams") : report.end();
  if (!report.is_object() || streams == report.end() || !streams->is_array()) {
    return CommandError("ffprobe: aucun flux");
  }
  for (const auto& stream : *streams) {
    // The null default lets a stream without a codec type compare as different and be skipped.
    if (!stream.is_object() || stream.value("codec_type", shell::Json()) != "audio") continue;
    AudioStreamInfo info;
    const auto channels = stream.find("channels");
    // A missing, negative or non-numeric count leaves the default of 2 channels.
    if (channels != stream.end() && channels->is_number_unsigned()) {
      info.channels = static_cast<std::uint32_t>(channels->get<std::uint64_t>());
    }
    const auto rate = stream.find("sample_rate");
    if (rate != stream.end() && rate->is_string()) {
      info.sample_rate = decimal_u32(rate->get<std::string>()).value_or(48'000);
    }
    const auto format = report.find("format");
    // The container's duration wins over the stream's: "10.0" against "9.8" gives 10. The stream's
    // is used when the container's is missing or unreadable, and 0 when both are.
    const auto format_duration =
        format != report.end() ? decimal_seconds(*format, "duration") : std::nullopt;
    info.duration =
        format_duration ? *format_duration : decimal_seconds(stream, "duration").value_or(0.0);
    return info;
  }
  return CommandError("fichier sans piste audio");
}

shell::Json encode(const ImportedAudioTrack& track) {
  return {{"filePath", track.file_path},
          {"channels", track.source.channels},
          {"sampleRate", track.source.sample_rate},
          {"duration", track.source.duration}};
}

Result<shell::Json> ffprobe_report(FfmpegState& ffmpeg, const std::string& file) {
  auto ffprobe = ffprobe_path(ffmpeg);
  if (!ffprobe.ok()) return ffprobe.error();
  std::string spawn_error;
  const auto run =
      platform::run_to_end({ffprobe.value().string(), "-v", "error", "-print_format", "json",
                            "-show_format", "-show_streams", ffmpeg_file_input(file)},
                           std::chrono::milliseconds(0), spawn_error);
  // Tested before the exit code, which says nothing about ffprobe if it never started.
  if (!spawn_error.empty()) return CommandError("ffprobe spawn: " + spawn_error);
  if (run.exit.code != 0) return CommandError("ffprobe failed: " + trimmed_text(run.stderr_text));
  auto report = read_json(run.stdout_text);
  if (!report.ok()) {
    return CommandError("ffprobe JSON parse: " + report.error().value.get<std::string>());
  }
  return report;
}

Result<ImportedAudioTrack> import_audio_track(const shell::App& app, FfmpegState& ffmpeg,
                                              const std::string& project_id,
                                              const std::string& src_path,
                                              const std::string& stem_id) {
  // The id becomes a file name below, so it is checked before any path is built from it.
  auto valid = validate_stem_id(stem_id);
  if (!valid.ok()) return valid.error();
  if (!names_regular_file(src_path)) return CommandError("fichier introuvable: " + src_path);
  if (auto local = check_local_media(src_path); !local.ok()) return local.error();
  auto report = ffprobe_report(ffmpeg, src_path);
  if (!report.ok()) return report.error();
  auto source = probe_audio_stream(report.value());
  if (!source.ok()) return source.error();
  auto folder = project_stems_dir(app, project_id);
  if (!folder.ok()) return folder.error();
  const auto output = folder.value() / (stem_id + ".wav");
  // Kept in the stem's own folder, so the rename stays within one directory.
  const auto partial = folder.value() / (stem_id + ".wav.tmp");
  auto executable = ffmpeg_path(ffmpeg);
  if (!executable.ok()) return executable.error();
  std::string spawn_error;
  const auto run = platform::run_to_end(
      {executable.value().string(), "-y", "-i", ffmpeg_file_input(src_path), "-vn", "-ac", "2",
       "-ar", "48000", "-c:a", "pcm_s16le", "-f", "wav", partial.string()},
      std::chrono::milliseconds(0), spawn_error);
  std::error_code error;
  const bool converted = spawn_error.empty() && run.exit.code == 0;
  if (converted) fs::rename(partial, output, error);
  // A failed rename is cleaned up like a failed conversion. The removal has its own error code, so
  // `error` still holds the rename's reason for the message.
  if (!converted || error) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    if (!spawn_error.empty()) return CommandError("ffmpeg spawn: " + spawn_error);
    if (!converted) return CommandError("ffmpeg transcode: " + trimmed_text(run.stderr_text));
    return CommandError("rename: " + error.message());
  }
  // The properties returned are those of the source, not of the stem: a mono file at 44100 Hz is
  // reported as such although the stem is stereo at 48000 Hz.
  return ImportedAudioTrack{output.string(), source.value()};
}

}  // namespace velmiran
