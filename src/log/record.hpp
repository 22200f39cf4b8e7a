#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmiran::log {

// Record levels, numbered as the page sends them through the log plug-in. A record passes a
// filter when its level is at least the filter's minimum.
enum class Level : std::uint8_t { trace = 1, debug, info, warn, error };

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(Level level);

struct LogRecord {
  Level level;
  std::string_view target;   // a module path ("velmiran::proxy"), or a fixed word of ours
  std::string_view message;  // any bytes; written as UTF-8, redacted
  std::chrono::system_clock::time_point time;
};

// RFC 3339 in the process's local time zone, with its offset ("Z" when it is zero) and the
// fraction of a second only when it is not zero, without trailing zeros:
// "2024-05-01T12:00:00.25+02:00". Empty when the zone's offset has seconds (old local mean
// times), which the form cannot write.
std::string format_log_time(std::chrono::system_clock::time_point time);

// "[" time "][" LEVEL "][" target "] " message, the target and the message each made valid
// UTF-8 (U+FFFD for invalid bytes), passed through `redact_secrets` and with their line breaks
// escaped ("\n", "\r", "\u2028"…); brackets in the target become parentheses. No line end.
std::string format_log_line(const LogRecord& record);

}  // namespace velmiran::log
