/*
 * Runs FFmpeg for one dub export and lets another thread cancel it. `run_dub_ffmpeg` spawns the
 * child, publishes it in the `DubRun`, starts the mixer that feeds its standard input, waits for
 * both and turns their outcomes into one result. A shared list of runs, kept up to date by the
 * tickets, is how `cancel_dub_export` finds each flag and child. A caller creates the temporary
 * output first and holds its ticket until `persist_dub_output` is done, since that step watches
 * the same flag.
 */
#include "export/dub_run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <future>

#include "ffmpeg/arguments.hpp"
#include "log/utf8.hpp"
#include "platform/system_error_text.hpp"

namespace velmiran {
namespace {

using platform::system_error_text;
using platform::UniqueFd;

constexpr std::size_t failure_lines = 12;

// The dub exports running now.
struct DubRuns {
  std::mutex lock;
  std::vector<std::shared_ptr<DubRun>> runs;  // guarded by `lock`
};

DubRuns& dub_runs() {
  static DubRuns runs;
  return runs;
}

shell::Json progress_payload(const std::string& phase, double percent) {
  shell::Json payload = shell::Json::object();
  payload["phase"] = phase;
  payload["percent"] = percent;
  return payload;
}

// The last lines FFmpeg wrote on its standard error.
class StderrTail {
 public:
  // Locked because lines arrive from the child's output callback while the exporting thread may
  // call `joined`. The thirteenth line pushes out the first.
  void add(std::string_view line) {
    std::lock_guard guard(lock_);
    lines_.emplace_back(line);
    if (lines_.size() > failure_lines) lines_.pop_front();
  }
  std::string joined() {
    std::lock_guard guard(lock_);
    std::string text;
    for (std::size_t i = 0; i < lines_.size(); ++i) text += (i ? "\n" : "") + lines_[i];
    return text;
  }

 private:
  std::mutex lock_;
  std::deque<std::string> lines_;
};

// The mixer on a thread of its own; its outcome, or why it aborted.
struct MixOutcome {
  std::optional<std::string> take_failure;
  std::optional<std::string> aborted;
};

std::future<MixOutcome> start_mix(const std::filesystem::path& ffmpeg, const VoiceMixPlan& plan,
                                  UniqueFd pipe, DubRun& run,
                                  std::shared_ptr<platform::ChildProcess> export_child,
                                  std::stop_token stop) {
  // The pipe sits behind a shared pointer because captures are const in this lambda, and the
  // descriptor has to be moved out. Holding `export_child` by value keeps it alive for as long as
  // the mixer may kill it.
  auto mix = [ffmpeg, plan, pipe = std::make_shared<UniqueFd>(std::move(pipe)), &run, export_child,
              stop] {
    try {
      return MixOutcome{mix_voices_blocking(
                            ffmpeg, plan.takes, plan.total_frames, std::move(*pipe), run.cancel,
                            [&] { export_child->kill_tree(); }, stop),
                        std::nullopt};
    } catch (const std::exception& error) {
      // Closing the write end lets FFmpeg reach the end of its input; otherwise the wait in
      // `run_dub_ffmpeg` might not return.
      pipe->reset();
      return MixOutcome{std::nullopt, error.what()};
    }
  };
  // The future of an asynchronous launch joins the mixer's thread when it goes, so the mixer
  // never outlives the run it refers to.
  try {
    return std::async(std::launch::async, std::move(mix));
  } catch (const std::system_error& error) {
    std::promise<MixOutcome> failed;
    failed.set_value({std::nullopt, "failed to spawn thread"});
    return failed.get_future();
  }
}

}  // namespace

DubRunTicket::DubRunTicket() : run_(std::make_shared<DubRun>()) {
  auto& runs = dub_runs();
  std::lock_guard guard(runs.lock);
  runs.runs.push_back(run_);
}

DubRunTicket::~DubRunTicket() {
  auto& runs = dub_runs();
  std::lock_guard guard(runs.lock);
  std::erase(runs.runs, run_);
}

// Takes the list's lock, then a run's `child_lock`. Elsewhere each is taken alone, so the two
// cannot deadlock; keep that order.
void cancel_dub_export() {
  auto& runs = dub_runs();
  std::lock_guard guard(runs.lock);
  for (const auto& run : runs.runs) {
    run->cancel = true;
    std::lock_guard child_guard(run->child_lock);
    if (run->child) run->child->kill_tree();
  }
}

std::optional<double> dub_progress_percent(std::string_view line, double duration_sec) {
  const auto microseconds = progress_value(line, "out_time_ms=");
  if (!microseconds) return std::nullopt;
  if (!(duration_sec > 0)) return 0.0;
  // Despite its name, `out_time_ms` counts microseconds: 5,000,000 in a 20-second export gives 25.
  // The cap at 99 leaves 100 to the event sent on success.
  return std::clamp(*microseconds / 1'000'000.0 / duration_sec * 100.0, 0.0, 99.0);
}

Result<Nothing> run_dub_ffmpeg(DubRun& run, const DubFfmpegRun& job, const EventSink& emit) {
  platform::ChildOptions options;
  options.argv.push_back(job.ffmpeg.string());
  options.argv.insert(options.argv.end(), job.args.begin(), job.args.end());
  // `-progress` is a global option, so it may follow the output path.
  options.argv.insert(options.argv.end(), {"-progress", "pipe:1"});
  UniqueFd voice_write;
  if (job.plan) {
    int ends[2];
    // Close-on-exec keeps the write end out of child processes. A copy held by FFmpeg itself would
    // keep its input from ever ending.
    if (pipe2(ends, O_CLOEXEC) != 0) return "tube des voix : " + system_error_text(errno);
    options.stdin_fd.reset(ends[0]);
    voice_write.reset(ends[1]);
  }
  auto tail = std::make_shared<StderrTail>();
  options.on_stderr_line = [tail](std::string_view line) { tail->add(line); };
  options.on_stdout_line = [emit, phase = job.phase, duration = job.duration_sec](auto line) {
    if (const auto percent = dub_progress_percent(line, duration)) {
      emit("dub-export:progress", progress_payload(phase, *percent));
    }
  };

  run.cancel = false;
  std::string spawn_error;
  std::shared_ptr<platform::ChildProcess> child =
      platform::ChildProcess::spawn(std::move(options), spawn_error);
  if (!child) return "ffmpeg spawn: " + spawn_error;
  {
    std::lock_guard guard(run.child_lock);
    run.child = child;
  }
  std::optional<std::future<MixOutcome>> mix;
  // Once FFmpeg has ended (a cancel kills it), the voices it no longer reads are not awaited.
  std::stop_source mix_stop;
  if (job.plan) {
    mix =
        start_mix(job.ffmpeg, *job.plan, std::move(voice_write), run, child, mix_stop.get_token());
  }
  voice_write.reset();  // without a plan FFmpeg sees an empty input

  // FFmpeg is awaited before the mixer, which may be blocked on a pipe nobody reads any more; the
  // stop request then releases it.
  const auto exit = child->wait();
  mix_stop.request_stop();
  {
    std::lock_guard guard(run.child_lock);
    run.child.reset();
  }
  MixOutcome mixed;
  if (mix) {
    mixed = mix->get();
    if (mixed.aborted) return "mix des voix : " + *mixed.aborted;
  }
  // The order of these tests matters: a cancel or a failing take can get FFmpeg killed, and
  // testing the exit code first would report that as an FFmpeg failure.
  if (run.cancel.exchange(false)) return "annulé";
  if (mixed.take_failure) return *mixed.take_failure;
  if (exit.code != 0) return "ffmpeg a échoué:\n" + tail->joined();
  emit("dub-export:progress", progress_payload(job.phase, 100.0));
  return Nothing{};
}

Result<DubTempOutput> create_dub_temp_output(std::string& out_path, ExportKind kind) {
  // The destination is copied before `out_path` is overwritten; on failure `out_path` is left as
  // it was.
  std::filesystem::path destination = out_path;
  auto output = create_export_temp_file_like(destination, kind);
  if (!output.ok()) return output.error();
  out_path = log::decode_utf8_lossy(output.value().path().string());
  return DubTempOutput{std::move(output.value()), std::move(destination)};
}

// A finished move stands even if a cancel comes late. When the move fails, a raised flag turns its
// error into "annulé".
Result<Nothing> persist_dub_output(DubTempOutput output, DubRun& run) {
  auto persisted = persist_export_output(std::move(output.output), output.destination, run.cancel);
  if (persisted.ok()) return persisted;
  if (run.cancel.exchange(false)) return "annulé";
  return persisted;
}

}  // namespace velmiran
