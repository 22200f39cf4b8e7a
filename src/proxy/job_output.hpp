#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/shared_flag.hpp"
#include "proxy/states.hpp"

// Readers of a job's FFmpeg output. Both are fed line by line on the child's monitor thread
// (platform::ChildProcess): the progress blocks that "-progress pipe:1" writes on standard
// output, and the standard-error lines kept in the job's ring for its error messages.
namespace velmiran {

inline constexpr std::size_t stderr_ring_lines = 200;
inline constexpr std::size_t stderr_tail_in_errors = 10;

// One "progress=" block turned into what the page shows.
struct ProgressReport {
  double percent;           // 0 to 100
  double current_time_sec;  // FFmpeg's output position
  double eta_sec;           // 0 while the percent is 0.5 or less
};

// The value of an "out_time_us=" line in microseconds: digits with one optional leading "+";
// anything else (empty, "N/A", a sign, an overflow) gives 0.
std::uint64_t parse_out_time_us(std::string_view value);

ProgressReport progress_report(std::uint64_t out_time_us, double duration_sec, double elapsed_sec);

// Turns progress lines into reports, one per block; stops for good at the first line read after
// `cancel` is raised.
class ProgressReader {
 public:
  using Report = std::function<void(const ProgressReport&)>;
  // `duration_sec` is raised to at least 0.001.
  ProgressReader(double duration_sec, SharedFlag cancel, Report report);
  void line(std::string_view text);

 private:
  double duration_sec_;
  SharedFlag cancel_;
  Report report_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::uint64_t out_time_us_ = 0;
  bool stopped_ = false;
};

// Appends a line to the ring, dropping the oldest beyond `stderr_ring_lines`.
void push_stderr_line(StderrTail& ring, std::string line);
// The last `count` lines, oldest first.
std::vector<std::string> stderr_tail_lines(StderrTail& ring, std::size_t count);
// "<message>\n" followed by every line of the ring joined by "\n".
std::string with_stderr_tail(StderrTail& ring, std::string_view message);
// `lines` joined by "\n".
std::string joined_lines(const std::vector<std::string>& lines);

// A number with one decimal, as the diagnostics and messages write durations.
std::string one_decimal(double value);

// How an FFmpeg exit reads in error texts: "Some(<code>)", or "None" when a signal ended it.
std::string exit_code_text(const platform::ChildExit& exit);

}  // namespace velmiran
