#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small pieces of FFmpeg command lines and of its "-progress" output, shared by the exports.
namespace velmiran {

// A time or factor in FFmpeg arguments and filter graphs: exactly three decimals ("12.500").
std::string three_decimals(double value);

// "-ss" and the time with three decimals when the time is above 0; nothing otherwise.
std::vector<std::string> seek_args(double seconds);

// A "key=value" progress line: trimmed, the text before its first "=" non-empty and made of
// ASCII letters, digits and underscores.
bool is_progress_kv_line(std::string_view line);

// The number after `key` (such as "out_time_ms=") when `line` starts with it, trimmed; nothing
// when it does not or the rest is not a decimal number ("N/A"). FFmpeg's "out_time_ms" and
// "out_time_us" both count microseconds.
std::optional<double> progress_value(std::string_view line, std::string_view key);

}  // namespace velmiran

namespace velmiran {

// The last `count` lines of FFmpeg's standard error (UTF-8, invalid bytes replaced), split at
// "\n" with a "\r" before it dropped, joined by "\n"; a final line break starts no new line.
std::string last_lines(std::string_view output, std::size_t count);

}  // namespace velmiran
