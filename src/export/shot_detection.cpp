/*
 * Finds shot changes by letting FFmpeg decode the video and print the frames whose scene score
 * passes a threshold. detect_shots() claims the single slot, settles the input and calls
 * detect_shots_blocking(), which builds the arguments and supervises the child. Frame lines and
 * progress lines arrive mixed on standard error, so a single callback tests each line for both.
 * Times are collected in the order printed, and progress events carry the count so far.
 */
#include "export/shot_detection.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "cloud/online_playlist.hpp"
#include "export/export_graph.hpp"
#include "ffmpeg/media_input.hpp"

namespace velmiran {
namespace {

// Measured in media time, not clock time: after an event at 1000 ms, a position of 1150 is skipped
// and 1200 is sent.
constexpr std::int64_t event_step_ms = 200;

std::string_view leading_digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return text.substr(0, n);
}

// "out_time_ms=<digits>" anywhere in the line, in microseconds → milliseconds.
std::optional<std::int64_t> position_ms_of_line(std::string_view line) {
  const auto at = line.find("out_time_ms=");
  if (at == std::string_view::npos) return std::nullopt;
  // The 12 is the length of "out_time_ms=". 2040000 gives 2040, while "N/A" or a negative time has
  // no leading digits and gives none.
  const auto digits = leading_digits(line.substr(at + 12));
  std::int64_t micros = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), micros);
  if (digits.empty() || ec != std::errc()) return std::nullopt;
  return micros / 1000;
}

std::string exit_status_text(int code) {
  // Negative codes are shown as their 32-bit pattern: -1 becomes "0xffffffff".
  if (code < 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(code));
    return std::string("exit code: ") + hex;
  }
  return "exit code: " + std::to_string(code);
}

}  // namespace

// Reads only plain decimal digits after the 9 characters of "pts_time:", ignoring what follows:
// "2.04 duration" gives 2.04, "2." gives 2, and a negative time gives none.
std::optional<double> shot_time_of_line(std::string_view line) {
  const auto at = line.find("pts_time:");
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = line.substr(at + 9);
  auto whole = leading_digits(rest);
  if (whole.empty()) return std::nullopt;
  std::size_t length = whole.size();
  if (length < rest.size() && rest[length] == '.') {
    const auto fraction = leading_digits(rest.substr(length + 1));
    if (!fraction.empty()) length += 1 + fraction.size();
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + length, value);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

std::vector<std::string> shot_detection_args(const ShotDetectionRequest& request,
                                             const EncoderAvailability& encoders,
                                             const std::vector<std::string>& input) {
  // The first match wins. When AMF is available without the two before it, no method is set even
  // if QSV is there too, and FFmpeg gets no -hwaccel option.
  std::optional<std::string> method;
  if (encoders.videotoolbox) {
    method = "videotoolbox";
  } else if (encoders.nvenc) {
    method = "cuda";
  } else if (!encoders.amf && encoders.qsv) {
    method = "qsv";
  }
  // Scene scores lie between 0 and 1, so at 1 no frame could pass; the clamp keeps the threshold
  // inside that range.
  const float threshold = std::clamp(request.threshold, 0.01f, 0.99f);
  Arguments args = {"-hide_banner", "-nostats", "-nostdin"};
  // FFmpeg applies -hwaccel to the input that follows it, so it must precede the input arguments.
  if (method) args.insert(args.end(), {"-hwaccel", *method});
  args.insert(args.end(), input.begin(), input.end());
  // showinfo comes after select and so prints only the chosen frames. The quotes keep the comma
  // inside gt() from being read as a filter separator, and the null output discards the decoded
  // video.
  args.insert(args.end(), {"-vf", "select='gt(scene," + fixed(threshold, 3) + ")',showinfo", "-an",
                           "-f", "null", "-", "-progress", "pipe:2"});
  return args;
}

Result<std::vector<double>> detect_shots_blocking(const std::filesystem::path& ffmpeg,
                                                  const ShotDetectionRequest& request,
                                                  const std::vector<std::string>& input,
                                                  const SharedFlag& cancel, const EventSink& emit) {
  auto argv = shot_detection_args(request, detect_encoders_cached(ffmpeg), input);
  argv.insert(argv.begin(), ffmpeg.string());
  std::string spawn_error;
  auto child = SupervisedChild::start(std::move(argv), spawn_error);
  if (!child) return "ffmpeg spawn: " + spawn_error;
  std::vector<double> times;
  std::optional<std::int64_t> last_event_ms;
  // Runs on this thread, inside supervise(), so the captured variables need no lock.
  const auto outcome = child->supervise(cancel, [&](std::string_view line) {
    if (auto time = shot_time_of_line(line)) times.push_back(*time);
    const auto position = position_ms_of_line(line);
    if (!position || (last_event_ms && *position < *last_event_ms + event_step_ms)) return;
    // At 30000 ms of a 120-second video this is 0.25; an unknown duration of 0 reports 0
    // throughout.
    const double progress =
        request.duration_seconds > 0
            ? std::min(static_cast<double>(*position) / 1000.0 / request.duration_seconds, 1.0)
            : 0.0;
    emit("shot-detection-progress",
         shell::Json{{"progress", progress}, {"foundCount", times.size()}});
    last_event_ms = position;
  });
  if (outcome.cancelled) return "cancelled";
  // A nonzero exit still succeeds if at least one shot was found; a clean exit with none returns
  // an empty list.
  if (outcome.code == 0 || !times.empty()) return times;
  return "ffmpeg exited with status " + exit_status_text(outcome.code);
}

}  // namespace velmiran

namespace velmiran {

Result<std::vector<double>> detect_shots(ShotDetectionState& state, FfmpegState& ffmpeg,
                                         ShotDetectionRequest request,
                                         const std::optional<std::string>& bearer_token,
                                         const CloudMediaRelay* relay, const EventSink& emit) {
  // The exchange tests and claims the slot in one step. The guard below is created only after a
  // successful claim, so a refused call cannot release the slot of the running one.
  if (state.running.exchange(true)) return "Une détection de plans est déjà en cours";
  struct Running {
    std::atomic<bool>& flag;
    ~Running() { flag.store(false); }
  } running{state.running};
  // Lowered only once the slot is held, otherwise a refused second call could erase a cancel meant
  // for the running detection.
  state.cancel->store(false, std::memory_order_relaxed);
  const SharedFlag cancel = state.cancel;
  auto program = ffmpeg_path(ffmpeg);
  if (!program.ok()) return program.error();
  // Declared out here so that the playlist stays open until FFmpeg has finished reading its
  // address.
  std::unique_ptr<OnlinePlaylist> online;
  if (bearer_token && !bearer_token->empty()) {
    if (!relay) return "Adresse du média en ligne invalide";
    auto opened = OnlinePlaylist::open(*relay, request.video, *bearer_token);
    if (!opened.ok()) return opened.error();
    online = std::move(opened.value());
  } else if (auto local = check_local_media(request.video); !local.ok()) {
    return local.error();
  }
  auto times = detect_shots_blocking(
      program.value(), request,
      ffmpeg_input_arguments(online ? online->address() : request.video, online != nullptr), cancel,
      emit);
  // Throttling can leave the last event short of the end, so success sends a final one at 1; an
  // error or a cancel sends none.
  if (times.ok()) {
    emit("shot-detection-progress",
         shell::Json{{"progress", 1.0}, {"foundCount", times.value().size()}});
  }
  return times;
}

}  // namespace velmiran
