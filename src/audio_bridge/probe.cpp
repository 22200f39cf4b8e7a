/*
 * Finds out what a media file holds before it is played or mixed. Project files get a quick look
 * at their WAV header first and fall back to ffprobe, while local playback runs ffprobe and reads
 * its JSON report. The small readers return null or a default for absent or malformed values, so
 * the main function decides which gaps are fatal: duration and streams are, frame rate and sample
 * rate are not.
 */
#include "audio_bridge/probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>

#include "audio_engine/probing.hpp"
#include "ffmpeg/media_input.hpp"
#include "platform/child_process.hpp"
#include "platform/unique_fd.hpp"
#include "platform/wav_layout.hpp"
#include "shell/json.hpp"

namespace velmiran {
namespace {

using shell::Json;

audio::AudioError failed(std::string text) {
  return audio::decode_failed_error(std::move(text));
}

// A JSON text holding a finite real number.
std::optional<double> real_text(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return audio::finite_real_text(value->get_ref<const std::string&>());
}

// The pointer leads into `object` and lasts only as long as it does. Null for a value that is no
// object lets callers probe entries of unknown shape.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The first match in report order wins; entries without a `codec_type` are passed over.
const Json* first_stream(const Json& streams, const char* codec_type) {
  for (const auto& stream : streams) {
    const auto* type = member(stream, "codec_type");
    if (type && *type == codec_type) return &stream;
  }
  return nullptr;
}

double frame_rate(const Json* video) {
  const auto* value = video ? member(*video, "avg_frame_rate") : nullptr;
  if (!value || !value->is_string()) return 25.0;
  const auto& text = value->get_ref<const std::string&>();
  const auto slash = text.find('/');
  if (slash == std::string::npos) return 25.0;
  // Each half is wrapped as a JSON text so that `real_text` can check it. "30000/1001" gives about
  // 29.97.
  const Json top = text.substr(0, slash);
  const Json bottom = text.substr(slash + 1);
  const auto a = real_text(&top);
  const auto b = real_text(&bottom);
  if (!a || !b) return 25.0;
  const double rate = *a / *b;
  // "0/0" divides to NaN and a zero denominator to infinity, so both fall back to 25.
  return std::isfinite(rate) && rate > 0 ? rate : 25.0;
}

// An unsigned 32-bit decimal text with an optional "+"; 48000 otherwise (0 is kept).
std::uint32_t sample_rate(const Json& audio) {
  const auto* value = member(audio, "sample_rate");
  if (!value || !value->is_string()) return 48'000;
  std::string_view text = value->get_ref<const std::string&>();
  // `from_chars` does not accept a leading plus, so one is removed by hand.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t rate = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
  // The whole text must be consumed: "44100 Hz" stops early and "4294967296" overflows, and both
  // give 48000.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 48'000;
  return rate;
}

// The sample rate of a WAV of plain samples, read from its header.
std::optional<std::uint32_t> wav_sample_rate(const std::filesystem::path& path) {
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  // Checks the descriptor already open, so the type and size belong to the very file whose header
  // is read.
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const auto layout =
      platform::read_wav_layout(static_cast<std::uint64_t>(status.st_size),
                                [&fd](std::uint64_t offset, std::span<std::uint8_t> into) {
                                  return platform::read_exact_at(fd.get(), offset, into);
                                });
  if (!layout.ok()) return std::nullopt;
  return layout->format.sample_rate;
}

}  // namespace

audio::ProbeResult probe_project_file(const std::filesystem::path& ffprobe,
                                      const std::filesystem::path& path) {
  // A readable WAV header answers without starting a process; anything else goes to ffprobe.
  if (const auto rate = wav_sample_rate(path)) return audio::ProbeRecord{{*rate}, 0.0};
  return audio::probe_project_track(ffprobe, path);
}

audio::Result<audio::PlaybackSpec> probe_local_media(const std::filesystem::path& path,
                                                     const std::filesystem::path& ffprobe) {
  if (auto local = check_local_media(path); !local.ok()) {
    return failed(local.error().value.get<std::string>());
  }
  std::string spawn_error;
  // The protocol list keeps ffprobe from following references to network addresses inside a media
  // file.
  const auto run = platform::run_to_end(
      {ffprobe.string(), "-v", "error", "-protocol_whitelist", "file,pipe,crypto", "-show_entries",
       "format=start_time,duration:stream=codec_type,sample_rate,avg_frame_rate", "-of", "json",
       ffmpeg_file_input(path)},
      std::chrono::seconds(60), spawn_error);
  if (!spawn_error.empty()) return failed(spawn_error);
  if (run.exit.code != 0) return failed("Impossible de lire ce média local.");
  // Declared outside the `try` because the format and stream pointers below lead into it.
  Json probed;
  try {
    probed = Json::parse(run.stdout_text);
  } catch (const Json::exception& error) {
    return failed(error.what());
  }
  const auto* format = member(probed, "format");
  const auto duration = format ? real_text(member(*format, "duration")) : std::nullopt;
  // Rejects a missing, unreadable, zero or negative duration before the streams are looked at.
  if (!duration || *duration <= 0) return failed("Durée du média indisponible.");
  const auto* streams = member(probed, "streams");
  if (!streams || !streams->is_array()) return failed("Aucune piste dans ce média.");
  const auto* video = first_stream(*streams, "video");
  const auto* sound = first_stream(*streams, "audio");
  if (!video && !sound) return failed("Ce fichier ne contient ni piste audio ni vidéo.");
  audio::PlaybackSpec playback;
  playback.duration_seconds = *duration;
  // With no video stream the pointer is null and the rate is 25.
  playback.fps = frame_rate(video);
  // A file with video alone is accepted and leaves the media list empty.
  if (sound) {
    audio::PlanMedia media;
    media.input = path;
    media.media_start_time = format ? real_text(member(*format, "start_time")).value_or(0.0) : 0.0;
    media.media_sample_rate = sample_rate(*sound);
    playback.media.push_back(std::move(media));
  }
  return playback;
}

}  // namespace velmiran
