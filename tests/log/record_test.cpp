/*
 * Pins down the text made from a log record: the time in the local zone with its offset, the
 * level, the target, then the message. The formatter's result depends on the process's time zone,
 * so each test that formats a time first fixes TZ through a scoped helper. A message passes
 * through lossy UTF-8 decoding before its secrets are masked, and the last test checks that
 * decoder directly, together with the validity check that must agree with it.
 */
#include "log/record.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>

#include "log/utf8.hpp"

namespace {

using namespace std::chrono;
using velmiran::log::Level;

// Sets the process's time zone (POSIX TZ form) for one test, then restores the previous one.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The value is copied into a string because the pointer from getenv may no longer be valid
    // once setenv changes the variable.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    // The C library keeps its own parsed copy of TZ, so it must be told to read the variable
    // again.
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which differs from TZ set to an empty text; the destructor
  // then removes the variable.
  std::optional<std::string> previous_;
};

// 2024-05-01T10:00:00Z
constexpr sys_seconds may_first{seconds(1714557600)};

TEST(LogTime, Rfc3339InLocalTime) {
  struct Case {
    const char* zone;
    system_clock::duration after;
    const char* expected;
  };
  // POSIX offsets count westwards, so CET-1 lies one hour east of UTC. Fractions lose their
  // trailing zeros: 500000 microseconds give .5. 200 days after 1 May is 17 November, outside
  // summer time, hence +01:00.
  const Case cases[] = {
      {"UTC0", seconds(0), "2024-05-01T10:00:00Z"},
      {"UTC0", milliseconds(123), "2024-05-01T10:00:00.123Z"},
      {"UTC0", nanoseconds(1), "2024-05-01T10:00:00.000000001Z"},
      {"UTC0", microseconds(500000), "2024-05-01T10:00:00.5Z"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", seconds(0), "2024-05-01T12:00:00+02:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", hours(24 * 200), "2024-11-17T11:00:00+01:00"},
      {"<-0330>3:30", milliseconds(250), "2024-05-01T06:30:00.25-03:30"},
      {"<+0545>-5:45", seconds(59), "2024-05-01T15:45:59+05:45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    const ScopedTimeZone zone(c.zone);
    EXPECT_EQ(velmiran::log::format_log_time(may_first + c.after), c.expected);
  }
}

TEST(LogTime, EmptyWhenTheOffsetHasSeconds) {
  // This zone is 9 minutes 21 seconds east of UTC, and an RFC 3339 offset has only hours and
  // minutes. The time is left out, but its brackets stay in the line.
  const ScopedTimeZone zone("<+000921>-0:09:21");
  EXPECT_EQ(velmiran::log::format_log_time(may_first), "");
  EXPECT_EQ(velmiran::log::format_log_line({Level::info, "velmiran::proxy", "m", may_first}),
            "[][INFO][velmiran::proxy] m");
}

TEST(LogLine, BracketedTimeLevelTargetThenMessage) {
  const ScopedTimeZone zone("UTC0");
  const std::pair<Level, const char*> levels[] = {{Level::error, "ERROR"},
                                                  {Level::warn, "WARN"},
                                                  {Level::info, "INFO"},
                                                  {Level::debug, "DEBUG"},
                                                  {Level::trace, "TRACE"}};
  for (const auto& [level, name] : levels) {
    EXPECT_EQ(
        velmiran::log::format_log_line(
            {level, "velmiran::proxy", "remux terminé", may_first + milliseconds(40)}),
        "[2024-05-01T10:00:00.04Z][" + std::string(name) + "][velmiran::proxy] remux terminé");
  }
}

TEST(LogLine, MessageIsDecodedThenRedacted) {
  const ScopedTimeZone zone("UTC0");
  const auto line = [](std::string_view message) {
    return velmiran::log::format_log_line({Level::warn, "stdio", message, may_first});
  };
  // The scheme word stays readable and only the token after it is masked.
  EXPECT_EQ(line("Authorization: Bearer abc.def"),
            "[2024-05-01T10:00:00Z][WARN][stdio] Authorization: Bearer ***");
  // An invalid byte inside a cookie list must not end the masking early.
  EXPECT_EQ(line("Cookie: a=1\xff; secret=2"), "[2024-05-01T10:00:00Z][WARN][stdio] Cookie: a=***");
  // C3 opens a two-byte sequence but 28 is a plain parenthesis, so only C3 is replaced and the
  // parenthesis survives.
  EXPECT_EQ(line("octets \xC3\x28 fin"),
            "[2024-05-01T10:00:00Z][WARN][stdio] octets \xEF\xBF\xBD( fin");
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  // A cut-off but valid beginning such as E2 82 gives one replacement character, while bytes that
  // cannot start or continue a sequence give one each. The literal before b is split because b
  // would otherwise be read as a hex digit of the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii", "plain ascii"},
      {"café ☕ 𝄞", "café ☕ 𝄞"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xE2\x82"
       "x",
       fffd + "x"},                                     // truncated three-byte sequence
      {"\xC0\x80", fffd + fffd},                        // overlong form
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF0\x9F\x98", fffd},                           // truncated at the end
      {"\x80\x80", fffd + fffd},                        // lone continuation bytes
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(velmiran::log::decode_utf8_lossy(input), expected) << input;
    // A text is valid exactly when decoding leaves it unchanged.
    EXPECT_EQ(velmiran::log::is_valid_utf8(input), input == expected) << input;
  }
}

}  // namespace
