#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/result.hpp"
#include "commands/table.hpp"
#include "ffmpeg/arguments.hpp"
#include "platform/child_process.hpp"
#include "platform/shared_flag.hpp"
#include "shell/json.hpp"

// Reading FFmpeg's "-progress pipe:2" blocks and supervising a long FFmpeg run: its standard
// error goes line by line through a bounded channel to the supervising thread, which polls the
// job's cancel flag every 50 ms.
namespace velmiran {

// The shortest decimal of a 32-bit float as a JSON number (29.97 stays 29.97); null when absent
// or not finite.
shell::Json shortest_float(std::optional<float> value);

// One progress block, gathered line by line and cleared after each "progress" line.
struct ProgressBlock {
  std::optional<double> out_time;  // seconds
  std::optional<std::uint64_t> total_size;
  std::optional<float> fps;
  std::optional<float> speed;
};

// Adds `line` to `block`; at a "progress" line returns the completed block and clears `block`.
std::optional<ProgressBlock> parse_progress_line(ProgressBlock& block, std::string_view line);

// The time of an "out_time_us=" or "out_time_ms=" line (both in microseconds), in seconds,
// raised to 0; none for any other line.
std::optional<double> out_time_of_line(std::string_view line);

// How a supervised run ended: the exit code (128 + the signal's number for a child a signal
// ended), or cancelled.
struct FfmpegRunOutcome {
  bool cancelled = false;
  int code = 0;
};

// The exit status of a child as one number: its code, or 128 + the signal that ended it.
int exit_status_code(const platform::ChildExit& exit);

// A child whose standard error the supervising thread reads line by line.
class SupervisedChild {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Starts `argv` (standard input /dev/null, output discarded); nullptr with the system's text
  // in `error` when it cannot be started.
  static std::unique_ptr<SupervisedChild> start(std::vector<std::string> argv, std::string& error);
  explicit SupervisedChild(Key) {}  // through start() only
  ~SupervisedChild();

  // Hands every standard-error line to `on_line` on the calling thread until the child ends;
  // kills the whole child group within about 50 ms of `cancel` being raised. Returns after the
  // child is reaped.
  FfmpegRunOutcome supervise(const SharedFlag& cancel,
                             const std::function<void(std::string_view)>& on_line);

  struct Channel;

 private:
  std::shared_ptr<Channel> channel_;
  std::unique_ptr<platform::ChildProcess> child_;
  std::thread waiter_;  // waits for the child, then closes the channel
};

// The last `capacity` lines, oldest first.
class LineTail {
 public:
  explicit LineTail(std::size_t capacity) : capacity_(capacity) {}
  void add(std::string_view line);
  bool empty() const { return lines_.empty(); }
  std::string joined() const;  // with line feeds

 private:
  std::size_t capacity_;
  std::deque<std::string> lines_;
};

}  // namespace velmiran
