/*
 * Starts FFmpeg and turns its end into a result: exit code 0 is success, anything else an error
 * carrying the status and the whole standard error. In the run with progress, each standard output
 * line goes through the parser for the position, then the percentage, then the event sink, while
 * standard error lines gather in a string that is read once the child has ended.
 */
#include "separation/ffmpeg_run.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>

#include "commands/payloads.hpp"
#include "ffmpeg/tool_run.hpp"

namespace velmiran {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto progress_interval = std::chrono::milliseconds(100);
constexpr std::string_view out_time_key = "out_time_us=";

shell::Json percent_payload(std::uint32_t percent) {
  return encode(PercentProgress{percent});
}

CommandError exit_error(const platform::ChildExit& exit, const std::string& standard_error) {
  return CommandError("ffmpeg exit " + exit_status_text(exit) + ": " + standard_error);
}

}  // namespace

std::optional<std::int64_t> out_time_us_of_line(std::string_view line) {
  line = trim_white_space(line);
  if (!line.starts_with(out_time_key)) return std::nullopt;
  auto value = trim_white_space(line.substr(out_time_key.size()));
  // std::from_chars takes a minus sign but no plus, so one plus is removed first: "+1500000" reads
  // as 1500000.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || value.starts_with('+')) return std::nullopt;
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // The whole value must be used up: "15x" stops at the x and gives nothing, as does a number too
  // large for 64 bits.
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

std::uint32_t percent_of_total(std::int64_t out_time_us, double total_seconds) {
  // Written as a negated comparison so that a NaN total gives 0 as well.
  if (out_time_us < 0 || !(total_seconds > 0)) return 0;
  const double percent = static_cast<double>(out_time_us) / 1'000'000.0 / total_seconds * 100.0;
  // The cast drops the fraction: 1500000 microseconds of 4 s is 37.5, reported as 37. The clamp
  // comes first because a position beyond the total would exceed 100.
  return static_cast<std::uint32_t>(std::clamp(percent, 0.0, 100.0));
}

std::string exit_status_text(const platform::ChildExit& exit) {
  if (exit.code < 0) return "signal: " + std::to_string(exit.signal);
  return "exit code: " + std::to_string(exit.code);
}

Result<Nothing> run_ffmpeg_with_progress(std::vector<std::string> argv, const EventSink& events,
                                         std::string_view event, double total_seconds) {
  std::mutex lock;  // the monitor thread writes, this thread reads after wait()
  std::string standard_error;
  auto last_emission = Clock::now();
  platform::ChildOptions options;
  options.argv = std::move(argv);
  options.on_stdout_line = [&](std::string_view line) {
    const auto position = out_time_us_of_line(line);
    if (!position) return;
    const auto now = Clock::now();
    if (now - last_emission < progress_interval) return;
    events(event, percent_payload(percent_of_total(*position, total_seconds)));
    last_emission = now;
  };
  options.on_stderr_line = [&](std::string_view line) {
    std::lock_guard guard(lock);
    standard_error.append(line).push_back('\n');
  };
  std::string spawn_error;
  auto child = platform::ChildProcess::spawn(std::move(options), spawn_error);
  if (!child) return CommandError("ffmpeg spawn: " + spawn_error);
  const auto exit = child->wait();
  std::lock_guard guard(lock);
  if (exit.code != 0) return exit_error(exit, standard_error);
  // Sent whatever the last throttled event said, so a successful run ends on 100 even if its final
  // position was skipped or fell short.
  events(event, percent_payload(100));
  return Nothing{};
}

Result<Nothing> run_ffmpeg_quietly(std::vector<std::string> argv) {
  std::string spawn_error;
  const auto run = platform::run_to_end(std::move(argv), std::chrono::milliseconds(0), spawn_error);
  if (!spawn_error.empty()) return CommandError("ffmpeg spawn: " + spawn_error);
  if (run.exit.code != 0) return exit_error(run.exit, run.stderr_text);
  return Nothing{};
}

}  // namespace velmiran
