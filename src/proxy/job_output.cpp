/*
 * Turns FFmpeg's text output into progress numbers and pieces of error messages. In
 * `ProgressReader` a time line only updates the stored position; the closing line of a block works
 * out a report from that position, the clip length and the wall time since the reader was built.
 * Standard-error lines go into a bounded ring whose own lock lets one thread append while another
 * copies the tail.
 */
#include "proxy/job_output.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace velmiran {

std::uint64_t parse_out_time_us(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  return error == std::errc() && end == value.data() + value.size() ? number : 0;
}

ProgressReport progress_report(std::uint64_t out_time_us, double duration_sec, double elapsed_sec) {
  const double current = static_cast<double>(out_time_us) / 1'000'000.0;
  // The duration must be above zero; `ProgressReader` ensures that with its 0.001 floor. The clamp
  // covers output that runs past the stated length.
  const double percent = std::clamp(current / duration_sec * 100.0, 0.0, 100.0);
  // Assumes the average pace so far holds: 25 percent after 10 s gives 75 * 10 / 25 = 30 s. The
  // threshold also keeps the division away from zero.
  const double eta = percent > 0.5 ? (100.0 - percent) * elapsed_sec / percent : 0.0;
  return {percent, current, eta};
}

ProgressReader::ProgressReader(double duration_sec, SharedFlag cancel, Report report)
    : duration_sec_(std::max(duration_sec, 0.001)),
      cancel_(std::move(cancel)),
      report_(std::move(report)) {}

void ProgressReader::line(std::string_view text) {
  if (stopped_ || cancel_->load()) {
    stopped_ = true;
    return;
  }
  constexpr std::string_view time_tag = "out_time_us=";
  constexpr std::string_view block_end = "progress=";
  if (text.starts_with(time_tag)) {
    out_time_us_ = parse_out_time_us(text.substr(time_tag.size()));
  } else if (text.starts_with(block_end)) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started_;
    report_(progress_report(out_time_us_, duration_sec_, elapsed.count()));
  }
}

void push_stderr_line(StderrTail& ring, std::string line) {
  std::lock_guard lock(ring.lock);
  if (ring.lines.size() >= stderr_ring_lines) ring.lines.pop_front();
  ring.lines.push_back(std::move(line));
}

std::vector<std::string> stderr_tail_lines(StderrTail& ring, std::size_t count) {
  std::lock_guard lock(ring.lock);
  // A `count` larger than the ring takes everything, since stepping back that far from the end
  // would pass the first line.
  const auto first =
      ring.lines.size() > count ? ring.lines.end() - static_cast<long>(count) : ring.lines.begin();
  return {first, ring.lines.end()};
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    // The address test lets an empty first line keep its separator: {"", "a"} gives "\na".
    if (!text.empty() || &line != &lines.front()) text += '\n';
    text += line;
  }
  return text;
}

std::string with_stderr_tail(StderrTail& ring, std::string_view message) {
  return std::string(message) + "\n" + joined_lines(stderr_tail_lines(ring, stderr_ring_lines));
}

std::string one_decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string exit_code_text(const platform::ChildExit& exit) {
  return exit.code >= 0 ? "Some(" + std::to_string(exit.code) + ")" : "None";
}

}  // namespace velmiran
