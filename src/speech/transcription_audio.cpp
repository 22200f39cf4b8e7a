/*
 * Cuts one audio track, or a range of it, out of a media file with ffmpeg and reports the length
 * and size of the result. The request's token decides the route: without one the input is a local
 * file that must pass a check, with one it is opened through the relay and ffmpeg reads the
 * address this gives. Both routes then share the same argument list, and ffprobe measures the
 * finished file. Each step returns at its first error, so nothing is measured unless ffmpeg ended
 * with code 0.
 */
#include "speech/transcription_audio.hpp"

#include <charconv>
#include <cstdio>

#include "cloud/online_playlist.hpp"
#include "ffmpeg/media_input.hpp"
#include "log/utf8.hpp"
#include "platform/child_process.hpp"
#include "platform/uuid_v7.hpp"
#include "speech/transcription_cache.hpp"

namespace velmiran {
namespace {

// A run's whole life: extraction and measurement of a few minutes of speech.
constexpr auto no_time_limit = std::chrono::milliseconds(0);

std::string exit_status_text(const platform::ChildExit& exit) {
  if (exit.code < 0) return "signal: " + std::to_string(exit.signal);
  char text[32];
  if (static_cast<unsigned>(exit.code) & 0x80000000U) {
    std::snprintf(text, sizeof text, "exit code: 0x%x", static_cast<unsigned>(exit.code));
  } else {
    std::snprintf(text, sizeof text, "exit code: %d", exit.code);
  }
  return text;
}

// The container's duration of ffprobe's JSON output; 0 when it gives none or not a number.
double format_duration(const shell::Json& probe) {
  // Each key is tested before it is read, because reading a missing key of a constant JSON object
  // is undefined.
  if (!probe.is_object() || !probe.contains("format") || !probe["format"].is_object()) return 0;
  const auto& format = probe["format"];
  if (!format.contains("duration") || !format["duration"].is_string()) return 0;
  const auto text = format["duration"].get<std::string>();
  double value = 0;
  // Parsing does not depend on the locale. "12.345000" gives 12.345, while "N/A" is no number and
  // gives 0.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() ? value : 0;
}

}  // namespace

shell::Json encode(const ExtractedAudio& audio) {
  shell::Json json = shell::Json::object();
  json["path"] = audio.path;
  json["duration_seconds"] = audio.duration_seconds;
  json["bytes"] = audio.bytes;
  return json;
}

std::string seconds_argument(double seconds) {
  // Fixed notation can be long: the largest double has 309 digits before the point. The buffer
  // holds the shortest form of any finite value, so the conversion's error code is not read.
  char text[400];
  const auto end = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed).ptr;
  return std::string(text, end);
}

std::vector<std::string> transcription_ffmpeg_arguments(const TranscriptionAudioRequest& request,
                                                        const std::filesystem::path& output,
                                                        bool online) {
  // Lets ffmpeg overwrite without asking, so that the run cannot stall on a question.
  std::vector<std::string> arguments{"-y"};
  const auto input = ffmpeg_input_arguments(request.input_path, online);
  arguments.insert(arguments.end(), input.begin(), input.end());
  // Coming after the input, the two times are output options, and both count from the start of the
  // media: 10 and 25 keep 15 seconds. A missing one leaves that end open.
  if (request.in_seconds)
    arguments.insert(arguments.end(), {"-ss", seconds_argument(*request.in_seconds)});
  if (request.out_seconds)
    arguments.insert(arguments.end(), {"-to", seconds_argument(*request.out_seconds)});
  // The index counts audio streams only, from 0, so 1 is the second audio track wherever it lies
  // among the video streams. At 64 kbit/s a minute takes about 480 kB. The output path must stay
  // last, as the options before it apply to it.
  arguments.insert(arguments.end(), {"-map", "0:a:" + std::to_string(request.audio_index), "-ac",
                                     "1", "-ar", "16000", "-c:a", "aac", "-b:a", "64k", "-movflags",
                                     "+faststart", output.string()});
  return arguments;
}

Result<ExtractedAudio> extract_audio_for_transcription(const std::filesystem::path& cache_root,
                                                       FfmpegState& ffmpeg,
                                                       const TranscriptionAudioRequest& request,
                                                       const CloudMediaRelay* relay) {
  // Past this test a request with a token has a relay, which the dereference further down relies
  // on.
  if (!request.bearer_token) {
    if (auto local = check_local_media(request.input_path); !local.ok()) return local.error();
  } else if (!relay) {
    return "Adresse du média en ligne invalide";
  }
  auto folder = transcription_cache_dir(cache_root);
  if (!folder.ok()) return folder.error();
  // A new name for each run keeps simultaneous extractions from writing to the same file.
  const auto output = folder.value() / (new_uuid_v7() + ".m4a");
  auto ffmpeg_program = ffmpeg_path(ffmpeg);
  if (!ffmpeg_program.ok()) return ffmpeg_program.error();

  // Declared outside the block that fills it, so that the playlist stays open while ffmpeg reads
  // from its address.
  std::unique_ptr<OnlinePlaylist> online;
  // A copy, because an online input has its path replaced and the caller's request must stay as it
  // was.
  auto input = request;
  if (request.bearer_token) {
    auto opened = OnlinePlaylist::open(*relay, request.input_path, *request.bearer_token);
    if (!opened.ok()) return opened.error();
    online = std::move(opened.value());
    input.input_path = online->address();
  }
  auto command = transcription_ffmpeg_arguments(input, output, online != nullptr);
  command.insert(command.begin(), ffmpeg_program.value().string());
  std::string spawn_error;
  const auto run = platform::run_to_end(std::move(command), no_time_limit, spawn_error);
  // Tested before the exit code, which means nothing when no process was started.
  if (!spawn_error.empty()) return "ffmpeg spawn: " + spawn_error;
  if (run.exit.code != 0) {
    return "ffmpeg exit " + exit_status_text(run.exit) + ": " +
           log::decode_utf8_lossy(run.stderr_text);
  }

  // The length is measured rather than computed from the request, since a range may have no end or
  // reach past the end of the media.
  auto ffprobe_program = ffprobe_path(ffmpeg);
  if (!ffprobe_program.ok()) return ffprobe_program.error();
  const auto probe = platform::run_to_end(
      {ffprobe_program.value().string(), "-v", "error", "-print_format", "json", "-show_format",
       "-select_streams", "a:0", "-show_streams", output.string()},
      no_time_limit, spawn_error);
  if (!spawn_error.empty()) return "ffprobe spawn: " + spawn_error;
  if (probe.exit.code != 0) return "ffprobe failed on extracted audio";
  shell::Json probed;
  try {
    probed = shell::Json::parse(probe.stdout_text);
  } catch (const shell::Json::exception& error) {
    return std::string("ffprobe parse: ") + error.what();
  }
  // A length that ffprobe does not give is 0 and does not fail the extraction.
  const double duration = format_duration(probed);
  std::error_code error;
  const auto bytes = std::filesystem::file_size(output, error);
  if (error) return "stat: " + error.message();
  return ExtractedAudio{log::decode_utf8_lossy(output.string()), duration, bytes};
}

}  // namespace velmiran
