#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The one layer every FFmpeg job and helper program runs through. A child gets a process group
// of its own (its pid is the group id), dies with us (PR_SET_PDEATHSIG), reads /dev/null,
// writes to two pipes and inherits no other descriptor. Its group stays in the exit registry
// (platform/process_groups) while it is alive.
namespace velmiran::platform {

struct ChildOptions {
  std::vector<std::string> argv;           // argv[0] is the program path (no PATH search)
  std::chrono::milliseconds time_limit{0};  // 0 = none; past it the whole group is killed
  // Optional line callbacks, called on the child's reader threads (one per stream). Lines are
  // split on "\n" and "\r" (FFmpeg rewrites its progress line with "\r"), without the
  // separator, empty lines skipped, invalid UTF-8 replaced by U+FFFD.
  std::function<void(std::string_view)> on_stdout_line;
  std::function<void(std::string_view)> on_stderr_line;
};

// How a child ended. `code` is its exit status when it exited, -1 when a signal ended it
// (`signal` then names it). `timed_out`: the time limit killed it; `killed`: kill_tree did.
struct ChildExit {
  int code = -1;
  int signal = 0;
  bool timed_out = false;
  bool killed = false;
};

class ChildProcess {
 public:
  // Starts the child. On failure returns nullptr and sets `error` (plain text naming the
  // program and the system's reason).
  static std::unique_ptr<ChildProcess> spawn(ChildOptions options, std::string& error);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills the group and reaps when still running; joins the readers

  pid_t pid() const;
  // Blocks until the child has exited and both output streams are closed or abandoned (a
  // grandchild holding a pipe open does not hold the wait once the child is reaped and the
  // group is gone). Reaps exactly once; later calls, from any thread, return the same exit.
  ChildExit wait();
  // SIGKILL to the whole group. Never signals once the child is reaped (its pid may be reused).
  void kill_tree();

  struct State;

 private:
  explicit ChildProcess(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

struct ChildRun {
  ChildExit exit;
  std::string stdout_text;  // raw bytes as written
  std::string stderr_text;
};

// Runs `argv` to its end and collects both outputs. Sets `spawn_error` and returns a run with
// the default exit when the program cannot be started.
ChildRun run_to_end(std::vector<std::string> argv, std::chrono::milliseconds time_limit,
                    std::string& spawn_error);

// SIGKILL to the process group `pid` leads (children started here lead their own group).
void kill_process_tree(pid_t pid);

}  // namespace velmiran::platform
