#include "log/record.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "log/redact.hpp"
#include "log/utf8.hpp"

namespace velmiran::log {
namespace {

using namespace std::chrono;

// ".5", ".000000001": nanoseconds without trailing zeros; nothing for a whole second.
std::string fraction(std::int64_t nanoseconds) {
  if (nanoseconds == 0) return {};
  char digits[24];
  std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(nanoseconds));
  std::string text = digits;
  text.erase(text.find_last_not_of('0') + 1);
  return text;
}

std::string utc_offset(long offset_seconds) {
  if (offset_seconds == 0) return "Z";
  const long minutes = std::labs(offset_seconds) / 60;
  char text[32];
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset_seconds < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error:
      return "ERROR";
    case Level::warn:
      return "WARN";
    case Level::info:
      return "INFO";
    case Level::debug:
      return "DEBUG";
    case Level::trace:
      return "TRACE";
  }
  return "TRACE";
}

std::string format_log_time(system_clock::time_point time) {
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto nanoseconds = duration_cast<std::chrono::nanoseconds>(time - seconds).count();
  const std::time_t whole = system_clock::to_time_t(seconds);
  std::tm local{};
  if (!localtime_r(&whole, &local) || local.tm_gmtoff % 60 != 0) return {};
  char date_time[64];
  std::snprintf(date_time, sizeof date_time, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return date_time + fraction(nanoseconds) + utc_offset(local.tm_gmtoff);
}

std::string format_log_line(const LogRecord& record) {
  auto message = redact_secrets(decode_utf8_lossy(record.message));
  std::string line;
  line.reserve(message.size() + record.target.size() + 48);
  line.append("[").append(format_log_time(record.time)).append("][");
  line.append(level_name(record.level)).append("][").append(record.target).append("] ");
  line.append(message);
  return line;
}

}  // namespace velmiran::log
