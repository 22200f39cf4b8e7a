/*
 * Turns the outcome of a finished child run into a yes or no and, for a failure, a short cause
 * made from its trimmed and decoded standard error.
 */
#include "ffmpeg/tool_run.hpp"

#include <chrono>

#include "log/utf8.hpp"

namespace velmiran {
namespace {

// "60 s", or "250 ms" for a limit that is not a whole number of seconds.
std::string duration_text(std::chrono::milliseconds duration) {
  // 1500 stays "1500 ms", as dividing it would give "1 s".
  const auto ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  constexpr std::string_view spaces = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(spaces);
  if (first == std::string_view::npos) return {};
  // For "  ab " the ends are 2 and 3, so the length is 3 - 2 + 1 = 2.
  return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

std::string trimmed_text(std::string_view bytes) {
  return log::decode_utf8_lossy(trim_white_space(bytes));
}

bool succeeded(const platform::ChildRun& run) {
  return run.exit.code == 0 && !run.exit.timed_out && !run.exit.killed;
}

// May return an empty text: a run that exits with code 1 and prints nothing has no signal to name.
std::string failure_cause(const platform::ChildRun& run, std::chrono::milliseconds time_limit) {
  if (run.exit.timed_out) return "timed out after " + duration_text(time_limit);
  auto text = trimmed_text(run.stderr_text);
  if (text.empty() && run.exit.signal != 0) {
    return "terminated by signal " + std::to_string(run.exit.signal);
  }
  return text;
}

}  // namespace velmiran
