/*
 * Cuts one audio stream of a media file into a new file by running FFmpeg as a child process.
 * run_audio_export registers a cancel flag, checks the request, has FFmpeg write to a temporary
 * file and hands that file over for the destination only after exit code 0. The flag is shared
 * with cancel_audio_export through the state: it is read on each line FFmpeg prints, again after
 * FFmpeg has ended, and once more if the final move fails.
 */
#include "export/audio_export.hpp"

#include <charconv>
#include <cmath>
#include <deque>

#include "export/export_output.hpp"
#include "ffmpeg/arguments.hpp"
#include "ffmpeg/media_input.hpp"
#include "ffmpeg/tool_run.hpp"
#include "platform/child_process.hpp"
#include "platform/read_lines.hpp"

namespace velmiran {
namespace {

constexpr std::size_t tail_lines = 40;

// The shortest fixed decimal that reads back as `value` ("2", "0.5", never an exponent).
std::string shortest_decimal(double value) {
  // Fixed notation is longest for the tiniest doubles, under 350 characters, so the buffer
  // suffices and to_chars cannot run out of room.
  char text[400];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
  return std::string(text, end);
}

// A negative or NaN in point counts as 0.
double start_of(const AudioExportArgs& args) {
  return args.in_point > 0 ? args.in_point : 0;
}

// Measured from the clamped start: in -2 and out 5 give 5 seconds, not 7. Never negative.
double length_of(const AudioExportArgs& args) {
  const double length = args.out_point - start_of(args);
  return length > 0 ? length : 0;
}

shell::Json time_progress(double processed, double total) {
  shell::Json payload = shell::Json::object();
  payload["processedSec"] = processed;
  payload["totalSec"] = total;
  return payload;
}

// Registers a run's own cancel flag in the state while it lives.
class AudioExportRun {
 public:
  explicit AudioExportRun(AudioExportState& state) : state_(state), cancel_(lowered_flag()) {
    std::lock_guard guard(state_.lock);
    state_.running.push_back(cancel_);
  }
  // Takes out this run's flag only; other exports keep theirs. The lock keeps the list from
  // changing while cancel_audio_export walks it.
  ~AudioExportRun() {
    std::lock_guard guard(state_.lock);
    std::erase(state_.running, cancel_);
  }
  // A copy would remove the flag on destruction while the first run still needs it.
  AudioExportRun(const AudioExportRun&) = delete;
  AudioExportRun& operator=(const AudioExportRun&) = delete;
  const std::atomic<bool>& cancel() const { return *cancel_; }

 private:
  AudioExportState& state_;
  SharedFlag cancel_;
};

// FFmpeg's run: progress events, the tail of its other lines, a kill on cancel.
struct FfmpegOutcome {
  bool stopped_by_cancel = false;
  int code = 0;
  std::deque<std::string> tail;
};

Result<FfmpegOutcome> run_ffmpeg(const std::filesystem::path& ffmpeg, std::vector<std::string> args,
                                 double total, const std::atomic<bool>& cancel,
                                 const EventSink& emit) {
  platform::ChildOptions options;
  options.argv = std::move(args);
  options.argv.insert(options.argv.begin(), ffmpeg.string());
  options.raw_pipes = true;
  std::string spawn_error;
  auto child = platform::ChildProcess::spawn(std::move(options), spawn_error);
  if (!child) return "Lancement de FFmpeg impossible: " + spawn_error;
  child->take_stdout().reset();  // FFmpeg writes its output to the file
  const auto stderr_pipe = child->take_stderr();
  if (!stderr_pipe) return "stderr FFmpeg indisponible";

  FfmpegOutcome outcome;
  platform::read_lines(stderr_pipe.get(), [&](std::string_view line) {
    if (cancel.load()) {
      // Killed before leaving the loop, so that the wait() below does not sit through the rest of
      // the export.
      child->kill_tree();
      outcome.stopped_by_cancel = true;
      return false;
    }
    // Both keys are 12 characters long, so a shorter line cannot hold either.
    if (line.size() >= 12) {
      for (const auto* key : {"out_time_us=", "out_time_ms="}) {
        if (const auto microseconds = progress_value(line, key)) {
          // Both keys are read as microseconds: a value of 2500000 becomes 2.5 seconds. The clamp
          // keeps the event between 0 and `total`, even if FFmpeg reports a time slightly outside
          // the extract.
          emit("audio-export-progress",
               time_progress(std::min(total, std::max(*microseconds / 1e6, 0.0)), total));
          return true;
        }
      }
    }
    // Progress and blank lines are dropped so that the tail keeps only text worth showing in an
    // error message.
    if (is_progress_kv_line(line) || trim_white_space(line).empty()) return true;
    outcome.tail.emplace_back(line);
    if (outcome.tail.size() > tail_lines) outcome.tail.pop_front();
    return true;
  });
  outcome.code = child->wait().code;
  return outcome;
}

}  // namespace

std::vector<std::string> audio_export_args(const AudioExportArgs& args,
                                           const std::string& temp_output) {
  // `-ss` stands before `-i`, so it seeks in the input, and `-t` takes a length rather than an
  // end: in 2 and out 5.5 give a start of 2 and a length of 3.5. `-y` lets FFmpeg overwrite the
  // temporary file that run_audio_export has already created.
  std::vector<std::string> list = {"-y",
                                   "-nostdin",
                                   "-ss",
                                   three_decimals(start_of(args)),
                                   "-i",
                                   ffmpeg_file_input(args.input_path),
                                   "-map",
                                   "0:a:" + std::to_string(args.embedded_audio_index.value_or(0)),
                                   "-vn",
                                   "-sn",
                                   "-dn",
                                   "-t",
                                   three_decimals(length_of(args))};
  // A gain within 0.001 of 1 adds no filter; 0.5 adds "volume=0.5".
  if (std::fabs(args.gain - 1.0) > 0.001) {
    list.insert(list.end(), {"-af", "volume=" + shortest_decimal(args.gain)});
  }
  list.insert(list.end(), {"-ac", "2", "-ar", "48000"});
  if (args.format == "mp3") {
    list.insert(list.end(), {"-c:a", "libmp3lame", "-b:a", "320k"});
  } else {
    list.insert(list.end(), {"-c:a", "pcm_s16le"});
  }
  // Progress goes to stderr, the one pipe run_ffmpeg reads. No format is forced, so FFmpeg picks
  // the container from the extension of `temp_output`.
  list.insert(list.end(), {"-progress", "pipe:2", "-nostats", temp_output});
  return list;
}

Result<bool> run_audio_export(AudioExportState& state, FfmpegState& ffmpeg_state,
                              const AudioExportArgs& args, const EventSink& emit) {
  // Registered before anything else, so a cancel that arrives during the checks is already
  // recorded.
  const AudioExportRun run(state);
  auto ffmpeg = ffmpeg_path(ffmpeg_state);
  if (!ffmpeg.ok()) return ffmpeg.error();
  // An extract that ends where it starts would be an empty file reported as done.
  if (!(args.out_point > start_of(args))) return "La fin de l'extrait doit suivre son début.";
  if (auto local = check_local_media(args.input_path); !local.ok()) return local.error();
  auto output = create_export_temp_file_like(args.dest_path, ExportKind::audio);
  if (!output.ok()) return output.error();
  auto ran = run_ffmpeg(ffmpeg.value(), audio_export_args(args, output.value().path().string()),
                        length_of(args), run.cancel(), emit);
  if (!ran.ok()) return ran.error();
  // Tested before the exit code, because a killed FFmpeg would otherwise be reported as a failure.
  // The second test catches a cancel raised after FFmpeg's last line.
  if (ran.value().stopped_by_cancel || run.cancel().load()) return false;
  if (ran.value().code != 0) {
    std::string text = "FFmpeg a échoué (export audio).\n";
    for (std::size_t i = 0; i < ran.value().tail.size(); ++i) {
      text += (i ? "\n" : "") + ran.value().tail[i];
    }
    return text;
  }
  auto persisted = persist_export_output(std::move(output.value()), args.dest_path, run.cancel());
  if (persisted.ok()) return true;
  // A move that fails once the flag is up counts as a cancel, not an error; a move that succeeded
  // has already answered true.
  if (run.cancel().load()) return false;
  return persisted.error();
}

// Only raises the flags and returns without waiting for the runs to stop. A run started later has
// its own lowered flag.
void cancel_audio_export(AudioExportState& state) {
  std::lock_guard guard(state.lock);
  for (const auto& flag : state.running) *flag = true;
}

}  // namespace velmiran
