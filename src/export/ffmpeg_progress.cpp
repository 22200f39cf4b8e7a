/*
 * Turns FFmpeg's progress text into numbers and runs an FFmpeg child under a cancel flag. The
 * child's error lines enter a bounded queue through a callback, and supervise() takes them out and
 * hands them to the caller, who may feed them to the parsers here or keep the last ones in a
 * LineTail. A waiter thread closes the sending side once the child has ended, which is how
 * supervise() learns that no line is left. Start a run first, then supervise it once; dropping it
 * unsupervised kills the child.
 */
#include "export/ffmpeg_progress.hpp"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "ffmpeg/tool_run.hpp"

namespace velmiran {
namespace {

constexpr std::size_t channel_capacity = 64;
constexpr auto poll_period = std::chrono::milliseconds(50);

std::optional<double> read_double(std::string_view text) {
  double value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The number must fill the whole text, so "N/A", "0" and "inf" all give none.
std::optional<float> positive_finite(std::string_view text) {
  float value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

// std::from_chars rejects a leading plus sign, so one is removed first: "+512" gives 512, while
// "+", "-5" and a value too large for 64 bits give none.
std::optional<std::uint64_t> read_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// 2500000 gives 2.5, and a negative time is raised to 0.
std::optional<double> microseconds_to_seconds(std::string_view text) {
  const auto value = read_double(text);
  if (!value) return std::nullopt;
  return std::max(*value / 1'000'000.0, 0.0);
}

}  // namespace

// Goes through text because widening the float directly would expose its rounding: 29.97f becomes
// about 29.9699993 as a double, whereas its shortest text "29.97" reads back as the double 29.97.
shell::Json shortest_float(std::optional<float> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, *value);
  return std::strtod(std::string(text, end).c_str(), nullptr);
}

// A recognised key overwrites its field even when the value is unreadable, so "fps=N/A" clears an
// earlier fps. For "speed=1.5x" the trailing x is dropped before parsing.
std::optional<ProgressBlock> parse_progress_line(ProgressBlock& block, std::string_view line) {
  line = trim_white_space(line);
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const auto key = line.substr(0, equals);
  auto value = trim_white_space(line.substr(equals + 1));
  if (key == "fps") {
    block.fps = positive_finite(value);
  } else if (key == "speed") {
    while (!value.empty() && value.back() == 'x') value.remove_suffix(1);
    block.speed = positive_finite(trim_white_space(value));
  } else if (key == "total_size") {
    block.total_size = read_u64(value);
  } else if (key == "out_time_us") {
    block.out_time = microseconds_to_seconds(value);
  } else if (key == "out_time_ms") {
    // Despite its name this key also carries microseconds, so it only fills in when out_time_us
    // gave no time.
    if (!block.out_time) block.out_time = microseconds_to_seconds(value);
  } else if (key == "progress") {
    // Whatever its value, "progress" ends the block; the exchange empties it so that nothing leaks
    // into the next one.
    return std::exchange(block, ProgressBlock{});
  }
  return std::nullopt;
}

std::optional<double> out_time_of_line(std::string_view line) {
  auto micros = progress_value(line, "out_time_us=");
  if (!micros) micros = progress_value(line, "out_time_ms=");
  if (!micros) return std::nullopt;
  return std::max(*micros / 1'000'000.0, 0.0);
}

// A child ended by signal 9 gives 137.
int exit_status_code(const platform::ChildExit& exit) {
  return exit.signal != 0 ? 128 + exit.signal : exit.code;
}

// Lines from the child's monitor thread to the supervising thread. The sender waits while 64
// lines are pending (FFmpeg is slowed down rather than lines lost) until the receiver closes.
struct SupervisedChild::Channel {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::string> lines;
  bool sender_done = false;
  bool receiver_gone = false;

  void push(std::string_view line) {
    // Blocks the child's monitor thread while the queue is full. Once the receiver has gone, lines
    // are dropped without waiting, so the thread can always finish.
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return receiver_gone || lines.size() < channel_capacity; });
    if (receiver_gone) return;
    lines.emplace_back(line);
    changed.notify_all();
  }
  void close_sender() {
    std::lock_guard guard(lock);
    sender_done = true;
    changed.notify_all();
  }
  void close_receiver() {
    std::lock_guard guard(lock);
    receiver_gone = true;
    lines.clear();
    changed.notify_all();
  }
  // A line, or none after `timeout`; `open` false once the sender is done and all lines taken.
  std::optional<std::string> pop(std::chrono::milliseconds timeout, bool& open) {
    std::unique_lock guard(lock);
    changed.wait_for(guard, timeout, [&] { return sender_done || !lines.empty(); });
    // Computed before a line is taken: the last line still comes with `open` true, and the next
    // call returns at once with it false.
    open = !(sender_done && lines.empty());
    if (lines.empty()) return std::nullopt;
    auto line = std::move(lines.front());
    lines.pop_front();
    changed.notify_all();
    return line;
  }
};

std::unique_ptr<SupervisedChild> SupervisedChild::start(std::vector<std::string> argv,
                                                        std::string& error) {
  auto run = std::make_unique<SupervisedChild>(Key{});
  run->channel_ = std::make_shared<Channel>();
  platform::ChildOptions options;
  options.argv = std::move(argv);
  // The callback shares ownership of the channel, so the channel lasts as long as the callback may
  // push to it.
  options.on_stderr_line = [channel = run->channel_](std::string_view line) {
    channel->push(line);
  };
  // These runs pass -nostats: every line of FFmpeg's error output ends with "\n".
  options.stderr_line_ends = platform::LineEnds::lf;
  options.monitor_name = "ffmpeg-stderr";
  run->child_ = platform::ChildProcess::spawn(std::move(options), error);
  if (!run->child_) return nullptr;
  // The thread holds a bare pointer to the child, so it must be joined before child_ is destroyed.
  run->waiter_ = std::thread([child = run->child_.get(), channel = run->channel_] {
    child->wait();
    channel->close_sender();
  });
  return run;
}

SupervisedChild::~SupervisedChild() {
  // Nothing is left to stop after supervise(), which joins the waiter, or after a failed spawn,
  // which never started it.
  if (!waiter_.joinable()) return;
  channel_->close_receiver();
  child_->kill_tree();
  waiter_.join();
}

FfmpegRunOutcome SupervisedChild::supervise(const SharedFlag& cancel,
                                            const std::function<void(std::string_view)>& on_line) {
  bool seen_cancel = false;
  bool open = true;
  while (open) {
    if (cancel->load(std::memory_order_relaxed)) {
      seen_cancel = true;
      child_->kill_tree();
      break;
    }
    if (auto line = channel_->pop(poll_period, open)) on_line(*line);
  }
  // Closing the receiver must come before the wait: after a cancel the monitor thread may be
  // blocked in push() on a full queue, and this releases it.
  channel_->close_receiver();
  const auto exit = child_->wait();
  waiter_.join();
  // A cancel raised just as the child ended by itself still counts as cancelled.
  if (seen_cancel || cancel->load(std::memory_order_relaxed)) return {true, 0};
  return {false, exit_status_code(exit)};
}

void LineTail::add(std::string_view line) {
  if (lines_.size() == capacity_) lines_.pop_front();
  lines_.emplace_back(line);
}

std::string LineTail::joined() const {
  std::string text;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines_[i];
  }
  return text;
}

}  // namespace velmiran
