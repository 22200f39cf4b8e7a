#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.hpp"
#include "commands/table.hpp"
#include "export/export_output.hpp"
#include "export/voice_mix.hpp"
#include "platform/child_process.hpp"
#include "shell/json.hpp"

// The FFmpeg run of both dub exports: the voice stream on its standard input, its progress as
// "dub-export:progress", cancel, and the move of the finished file into place.
namespace velmiran {

// One dub export from the start of its FFmpeg run to the end of its move into place: its own
// cancel flag, and its FFmpeg while that runs. Concurrent exports each have their own, and
// `cancel_dub_export` reaches every one.
struct DubRun {
  std::atomic<bool> cancel{false};
  std::mutex child_lock;
  std::shared_ptr<platform::ChildProcess> child;  // guarded by `child_lock`; empty once it ended
};

// Registers a run for `cancel_dub_export` while it lives.
class DubRunTicket {
 public:
  DubRunTicket();
  ~DubRunTicket();
  DubRunTicket(const DubRunTicket&) = delete;
  DubRunTicket& operator=(const DubRunTicket&) = delete;
  DubRun& run() { return *run_; }

 private:
  std::shared_ptr<DubRun> run_;
};

// The command: raises the cancel flag of every running dub export and kills its FFmpeg group
// (never once that FFmpeg has been reaped).
void cancel_dub_export();

// "dub-export:progress" percent for an "out_time_ms=" line: 0 when the duration is not above
// 0, else the time's share of it, within 0..99; nothing for other lines and "N/A".
std::optional<double> dub_progress_percent(std::string_view line, double duration_sec);

struct DubFfmpegRun {
  std::filesystem::path ffmpeg;
  std::vector<std::string> args;  // ending with the temporary output
  std::optional<VoiceMixPlan> plan;
  std::string phase;  // "audio" or "video"
  double duration_sec = 0;
};

// Runs FFmpeg with the voice stream mixed into its standard input (the null device without a
// plan). Errors: "tube des voix : …", "ffmpeg spawn: …", "mix des voix : …", "annulé", a
// take's text from the mix, "ffmpeg a échoué:\n<last 12 lines of its standard error>". On
// success the last progress event says 100.
Result<Nothing> run_dub_ffmpeg(DubRun& run, const DubFfmpegRun& job, const EventSink& emit);

// The temporary output for `out_path` (which then names it); the destination is returned.
struct DubTempOutput {
  ExportTempOutput output;
  std::filesystem::path destination;
};
Result<DubTempOutput> create_dub_temp_output(std::string& out_path, ExportKind kind);

// The move into place, watching the run's cancel flag: "annulé" when it was raised.
Result<Nothing> persist_dub_output(DubTempOutput output, DubRun& run);

}  // namespace velmiran
