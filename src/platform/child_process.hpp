#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/unique_fd.hpp"

// The one layer every FFmpeg job and helper program runs through. A child gets a process group
// of its own (its pid is the group id), dies with this process (PR_SET_PDEATHSIG), reads
// /dev/null, writes to two pipes and inherits no other descriptor. Its group stays in the exit
// registry (platform/process_groups) until it is reaped. The group ends with its leader: when
// the child exits, whatever it left running in its group is killed before it is reaped.
namespace velmiran::platform {

// Where the line callbacks cut a stream: at "\n" and "\r" (FFmpeg's rewritten stats line), or
// at "\n" only, every trailing "\r" and "\n" removed from the line ("\r" inside a line stays).
enum class LineEnds { lf_or_cr, lf };

struct ChildOptions {
  std::vector<std::string> argv;            // argv[0] is the program path (no PATH search)
  std::chrono::milliseconds time_limit{0};  // 0 = none; past it the whole group is killed
  std::string working_directory;            // empty = this process's; a failed change fails spawn
  // Optional line callbacks, both called on the child's one monitor thread (so a slow callback
  // holds up the other stream). Lines end as `LineEnds::lf_or_cr` says (standard error: as
  // `stderr_line_ends` says); the separator is not passed; "\n\n" gives an empty line;
  // invalid UTF-8 becomes U+FFFD. A callback that throws loses
  // that line only (the failure is logged). A child's callback must not call its wait().
  std::function<void(std::string_view)> on_stdout_line;
  std::function<void(std::string_view)> on_stderr_line;
  LineEnds stderr_line_ends = LineEnds::lf_or_cr;
  // The monitor thread's name (at most 15 bytes kept); empty leaves it unnamed.
  std::string monitor_name;
  // When set, standard output's raw bytes as they arrive, on the monitor thread, in place of
  // `on_stdout_line` (binary output such as PCM). A slow callback slows the child down.
  std::function<void(std::string_view)> on_stdout_bytes;
  // The caller reads both outputs itself, from the blocking descriptors of take_stdout() and
  // take_stderr() (binary data, back pressure through the pipe); the line callbacks are unused.
  bool raw_pipes = false;
  // Only standard output is read by the caller (take_stdout); standard error still goes to
  // `on_stderr_line` (or nowhere), so a child that writes much there never blocks.
  bool raw_stdout = false;
  // When set, the child's standard input in place of /dev/null (the read end of a pipe the
  // caller feeds); the child gets its own copy and this one is closed once it has started.
  UniqueFd stdin_fd;
};

// How a child ended. `code` is its exit status when it exited, -1 when a signal ended it
// (`signal` then names it). `timed_out`: the time limit killed it; `killed`: kill_tree did.
struct ChildExit {
  int code = -1;
  int signal = 0;
  bool timed_out = false;
  bool killed = false;
};

struct ChildRun {
  ChildExit exit;
  std::string stdout_text;  // raw bytes as written
  std::string stderr_text;
};

class ChildProcess {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Starts the child. On failure returns nullptr and sets `error` to the system's reason
  // ("No such file or directory", …); callers put their own prefix before it.
  static std::unique_ptr<ChildProcess> spawn(ChildOptions options, std::string& error);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills the group when still running; joins the monitor thread

  pid_t pid() const;
  // Blocks until the child is reaped and its output read to the end (a descendant outside
  // its group that keeps a pipe open is given up on after 1 s without output). Reaps exactly
  // once; later calls, from any thread, return the same exit.
  ChildExit wait();
  // The exit once the child is reaped, without waiting.
  std::optional<ChildExit> try_wait();
  // SIGKILL to the whole group. Never signals once the child is reaped (its pid may be reused).
  void kill_tree();
  // With `raw_pipes`: the read ends of standard output and standard error, once each.
  platform::UniqueFd take_stdout() { return std::move(raw_[0]); }
  platform::UniqueFd take_stderr() { return std::move(raw_[1]); }

  struct State;
  ChildProcess(Key, std::shared_ptr<State> state, std::array<UniqueFd, 2> raw = {},
               std::string monitor_name = {});  // through spawn() only

 private:
  friend ChildRun run_to_end(std::vector<std::string>, std::chrono::milliseconds, std::string&,
                             const std::string&);

  std::shared_ptr<State> state_;  // shared with the monitor thread
  std::array<UniqueFd, 2> raw_;   // stdout, stderr with `raw_pipes`
  std::thread monitor_;           // reads the pipes, enforces the time limit, reaps
};

// Runs `argv` to its end (in `working_directory` when given) and collects both outputs. Sets
// `spawn_error` and returns a run with the default exit when the program cannot be started.
ChildRun run_to_end(std::vector<std::string> argv, std::chrono::milliseconds time_limit,
                    std::string& spawn_error, const std::string& working_directory = {});

// SIGKILL to the process group `pid` leads (children started here lead their own group); the
// result is ignored. Only for a leader not reaped yet: ChildProcess::kill_tree is the safe form.
void kill_process_tree(pid_t pid);

}  // namespace velmiran::platform
