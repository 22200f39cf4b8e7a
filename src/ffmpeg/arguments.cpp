/*
 * Formats numbers for FFmpeg command lines and reads back the text FFmpeg prints: progress pairs
 * and the tail of its standard error. The functions keep no state, and text that does not fit is
 * answered with false or nothing instead of an error.
 */
#include "ffmpeg/arguments.hpp"

#include <cstdio>
#include <cstdlib>

#include "ffmpeg/tool_run.hpp"
#include "log/utf8.hpp"

namespace velmiran {

std::string three_decimals(double value) {
  // A longer text is cut to 63 characters, never written past the buffer.
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::vector<std::string> seek_args(double seconds) {
  // Written as a negation so that NaN, too, gives no arguments.
  if (!(seconds > 0)) return {};
  return {"-ss", three_decimals(seconds)};
}

bool is_progress_kv_line(std::string_view line) {
  line = trim_white_space(line);
  const auto equals = line.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  for (const char c : line.substr(0, equals)) {
    const bool word =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return false;
  }
  return true;
}

std::optional<double> progress_value(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) return std::nullopt;
  const std::string number(trim_white_space(line.substr(key.size())));
  if (number.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  // The whole rest must be a number: "12abc" is refused, and so is "N/A", where strtod consumes
  // nothing.
  if (end != number.c_str() + number.size()) return std::nullopt;
  return value;
}

}  // namespace velmiran

namespace velmiran {

std::string last_lines(std::string_view output, std::size_t count) {
  // The lines below are views into this copy, so it must live until they are joined.
  const std::string text = log::decode_utf8_lossy(output);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  // Six lines with a count of 4 start at index 2; fewer lines than the count are all kept.
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

}  // namespace velmiran
