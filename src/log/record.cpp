#include "log/record.hpp"

#include <algorithm>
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

// Line ends and the separators some viewers also break lines at, written as escapes.
std::string escape_line_breaks(std::string_view text) {
  struct Break {
    std::string_view raw;
    std::string_view escaped;
  };
  static constexpr Break breaks[] = {{"\n", "\\n"},
                                     {"\r", "\\r"},
                                     {"\u0085", "\\u0085"},
                                     {"\u2028", "\\u2028"},
                                     {"\u2029", "\\u2029"}};
  std::string escaped;
  escaped.reserve(text.size());
  while (!text.empty()) {
    const auto* found =
        std::ranges::find_if(breaks, [text](const Break& b) { return text.starts_with(b.raw); });
    const auto taken = found == std::end(breaks) ? 1 : found->raw.size();
    if (found == std::end(breaks)) {
      escaped += text.front();
    } else {
      escaped += found->escaped;
    }
    text.remove_prefix(taken);
  }
  return escaped;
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

// Every field may come from outside (the page names its own target): each is redacted and its
// line breaks escaped, so a record can neither leak a secret nor forge another line.
std::string format_log_line(const LogRecord& record) {
  const auto outside = [](std::string_view field) {
    return escape_line_breaks(redact_secrets(decode_utf8_lossy(field)));
  };
  const auto message = outside(record.message);
  // The target sits between brackets: its own become parentheses, so it cannot close them early.
  auto target = outside(record.target);
  std::ranges::replace(target, '[', '(');
  std::ranges::replace(target, ']', ')');
  std::string line;
  line.reserve(message.size() + target.size() + 48);
  line.append("[").append(format_log_time(record.time)).append("][");
  line.append(level_name(record.level)).append("][").append(target).append("] ");
  line.append(message);
  return line;
}

}  // namespace velmiran::log
