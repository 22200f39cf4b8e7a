#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/event_sink.hpp"
#include "commands/result.hpp"
#include "platform/child_process.hpp"

// Runs of FFmpeg for the separation audio jobs (the extraction for a separation, the centre
// cut): to their end, with or without percentage events.
namespace velmiran {

// The value of an "out_time_us=" line (microseconds, an optional sign), the line and the value
// trimmed; none for any other line or a value that does not read ("N/A").
std::optional<std::int64_t> out_time_us_of_line(std::string_view line);

// Whole percent of `total_seconds` that `out_time_us` reached, 0 to 100; 0 for a negative
// position or a total of 0 or less.
std::uint32_t percent_of_total(std::int64_t out_time_us, double total_seconds);

// "exit code: N", or "signal: N" for a child a signal ended.
std::string exit_status_text(const platform::ChildExit& exit);

// Runs `argv`, whose arguments hold "-progress pipe:1 -nostats", and emits `event` with
// {"percent"} at most every 100 ms from FFmpeg's "out_time_us" lines, then once with 100 when it
// succeeds. Blocking. Errors: "ffmpeg spawn: {}", "ffmpeg exit {}: {}" (the status, then the
// whole standard error).
Result<Nothing> run_ffmpeg_with_progress(std::vector<std::string> argv, const EventSink& events,
                                         std::string_view event, double total_seconds);

// Runs `argv` to its end without events; the same errors.
Result<Nothing> run_ffmpeg_quietly(std::vector<std::string> argv);

}  // namespace velmiran
