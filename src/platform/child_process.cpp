#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "log/file.hpp"
#include "log/utf8.hpp"
#include "platform/process_groups.hpp"
#include "platform/system_error_text.hpp"
#include "platform/unique_fd.hpp"

namespace velmiran::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Output that still arrives after the child's exit (from a descendant outside its group) is
// read until the pipes close or stay quiet this long.
constexpr auto quiet_after_exit = 1s;
constexpr std::size_t read_chunk = 64 * 1024;

// Where one output stream goes: raw chunks, then one call at its end.
struct Sink {
  std::function<void(std::string_view)> chunk;
  std::function<void()> end;
};

// Cuts a byte stream into lines: at "\n" and "\r", where "\r\n" and runs of "\r" end one
// line; or at "\n" only, each line without its trailing "\r" and "\n".
class LineSplitter {
 public:
  LineSplitter(std::function<void(std::string_view)> on_line, LineEnds ends)
      : on_line_(std::move(on_line)), ends_(ends) {}

  void feed(std::string_view bytes) {
    for (const char c : bytes) {
      if (ends_ == LineEnds::lf) {
        if (c == '\n') {
          while (!line_.empty() && line_.back() == '\r') line_.pop_back();
          emit();
        } else {
          line_ += c;
        }
      } else if (c == '\r' || c == '\n') {
        if (!after_cr_) emit();
        after_cr_ = c == '\r';
      } else {
        line_ += c;
        after_cr_ = false;
      }
    }
  }
  void finish() {
    if (ends_ == LineEnds::lf) {
      while (!line_.empty() && line_.back() == '\r') line_.pop_back();
    }
    if (!line_.empty()) emit();
  }

 private:
  // A failing callback loses its line only: the child is still read to its end and reaped.
  void emit() {
    try {
      on_line_(log::decode_utf8_lossy(line_));
    } catch (const std::exception& error) {
      log::error("velmiran::process", std::string("line callback failed: ") + error.what());
    }
    line_.clear();
  }

  std::function<void(std::string_view)> on_line_;
  LineEnds ends_;
  std::string line_;
  bool after_cr_ = false;
};

Sink line_sink(std::function<void(std::string_view)> on_line, LineEnds ends = LineEnds::lf_or_cr) {
  if (!on_line) return {[](std::string_view) {}, [] {}};
  auto splitter = std::make_shared<LineSplitter>(std::move(on_line), ends);
  return {[splitter](std::string_view bytes) { splitter->feed(bytes); },
          [splitter] { splitter->finish(); }};
}

Sink text_sink(std::string& text) {
  return {[&text](std::string_view bytes) { text.append(bytes); }, [] {}};
}

// What the child side needs, prepared before the fork: between the fork and the exec the
// child makes system calls only (no allocation, no lock).
struct ExecPlan {
  std::vector<char*> argv;  // null-terminated, into the caller's strings
  int stdin_fd;
  int stdout_fd;
  int stderr_fd;
  int status_fd;  // receives errno when the exec fails; closes on a successful exec
  pid_t parent;
  const char* working_directory;  // nullptr: stay in the parent's
};

[[noreturn]] void report_exec_failure(int status_fd) {
  const int error = errno;
  [[maybe_unused]] const auto written = write(status_fd, &error, sizeof error);
  _exit(127);
}

[[noreturn]] void exec_child(const ExecPlan& plan) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != plan.parent) _exit(127);  // the parent died before the line above
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  dup2(plan.stdin_fd, STDIN_FILENO);
  dup2(plan.stdout_fd, STDOUT_FILENO);
  dup2(plan.stderr_fd, STDERR_FILENO);
  close_range(3, plan.status_fd - 1, 0);
  close_range(plan.status_fd + 1, ~0U, 0);
  if (plan.working_directory && chdir(plan.working_directory) != 0) {
    report_exec_failure(plan.status_fd);
  }
  execv(plan.argv[0], plan.argv.data());
  report_exec_failure(plan.status_fd);
}

// The child borrows this thread's memory until its exec (vfork) instead of a copy of the whole
// process's page tables, which takes tens of milliseconds in a large process and held every
// start behind the one before. Signals stay blocked until the child has set every handler back
// to the default, so that none of the parent's handlers runs in the child on the shared memory.
pid_t vfork_child(const ExecPlan& plan) {
  sigset_t all;
  sigset_t kept;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &kept);
  const pid_t pid = vfork();
  if (pid == 0) exec_child(plan);
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  return pid < 0 ? -error : pid;
}

// PR_SET_PDEATHSIG fires when the *thread* that forked ends, not the process. Every child is
// forked from this one thread, which lives as long as the process, so a child started from a
// short-lived thread (a job waiter starting the next job) outlives that thread.
class Forker {
 public:
  Forker() : thread_([this] { serve(); }) {}
  ~Forker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  // The child's pid, or -errno.
  pid_t fork_child(const ExecPlan& plan) {
    std::packaged_task<pid_t()> task([&plan] { return vfork_child(plan); });
    auto pid = task.get_future();
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return pid.get();
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<pid_t()>> tasks_;  // guarded by `mutex_`
  bool stopping_ = false;                          // guarded by `mutex_`
  std::thread thread_;
};

Forker& forker() {
  static Forker instance;
  return instance;
}

// The descriptor moved above 0–2, so that the child's dup2 onto its standard streams never
// overwrites another of its descriptors.
int above_stdio(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  read_end.reset(above_stdio(ends[0]));
  write_end.reset(above_stdio(ends[1]));
  return read_end && write_end;
}

}  // namespace

struct ChildProcess::State {
  struct Stream {
    UniqueFd fd;
    Sink sink;
  };

  pid_t pid = -1;
  UniqueFd pidfd;                 // readable once the child has exited
  std::array<Stream, 2> streams;  // stdout, stderr; only the monitor thread touches them
  std::chrono::milliseconds time_limit{0};

  std::mutex mutex;  // guards the members below; the pid is only signalled under it
  std::condition_variable reaped_changed;
  bool exited = false;
  bool reaped = false;
  ChildExit exit;

  // SIGKILL to the group while its leader is not reaped (so the group id cannot be reused).
  void kill_group_locked() {
    if (!reaped) ::kill(-pid, SIGKILL);
  }
};

namespace {

using State = ChildProcess::State;

std::shared_ptr<State> start(const std::vector<std::string>& argv,
                             std::chrono::milliseconds time_limit, Sink out, Sink err,
                             std::string& error, const std::string& working_directory = {},
                             UniqueFd stdin_fd = {}) {
  if (argv.empty()) {
    error = system_error_text(EINVAL);
    return nullptr;
  }
  UniqueFd out_read, out_write, err_read, err_write, status_read, status_write;
  UniqueFd null_in(stdin_fd ? above_stdio(stdin_fd.release())
                            : above_stdio(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
  if (!null_in || !make_pipe(out_read, out_write) || !make_pipe(err_read, err_write) ||
      !make_pipe(status_read, status_write)) {
    error = system_error_text(errno);
    return nullptr;
  }

  ExecPlan plan{{},
                null_in.get(),
                out_write.get(),
                err_write.get(),
                status_write.get(),
                getpid(),
                working_directory.empty() ? nullptr : working_directory.c_str()};
  for (const auto& argument : argv) plan.argv.push_back(const_cast<char*>(argument.c_str()));
  plan.argv.push_back(nullptr);

  const pid_t pid = forker().fork_child(plan);
  if (pid < 0) {
    error = system_error_text(-pid);
    return nullptr;
  }
  remember_process_group(pid);
  null_in.reset();
  out_write.reset();
  err_write.reset();
  status_write.reset();

  int exec_error = 0;
  ssize_t got;
  do got = ::read(status_read.get(), &exec_error, sizeof exec_error);
  while (got < 0 && errno == EINTR);
  // The system call itself: the C library header of Debian 12 declares it without C linkage.
  UniqueFd pidfd(got == 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1);
  if (got != 0 || !pidfd) {
    error = system_error_text(got == sizeof exec_error ? exec_error : errno);
    ::kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    forget_process_group(pid);
    return nullptr;
  }

  auto state = std::make_shared<State>();
  state->pid = pid;
  state->pidfd = std::move(pidfd);
  state->time_limit = time_limit;
  fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
  fcntl(err_read.get(), F_SETFL, O_NONBLOCK);
  state->streams[0] = {std::move(out_read), std::move(out)};
  state->streams[1] = {std::move(err_read), std::move(err)};
  return state;
}

void close_stream(State::Stream& stream) {
  stream.sink.end();
  stream.fd.reset();
}

// One read of a stream that poll reported; closes it at its end or on an error.
void read_stream(State::Stream& stream, std::vector<char>& buffer) {
  const ssize_t got = ::read(stream.fd.get(), buffer.data(), buffer.size());
  if (got > 0) {
    stream.sink.chunk(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
    close_stream(stream);
  }
}

constexpr auto no_deadline = Clock::time_point::max();

int poll_timeout(bool exited, Clock::time_point deadline) {
  if (exited) return static_cast<int>(std::chrono::milliseconds(quiet_after_exit).count());
  if (deadline == no_deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Waits for the exit without reaping, then reaps under the lock so that kill_tree never races
// with the reuse of the pid.
void reap(State& state) {
  siginfo_t info{};
  while (waitid(P_PID, state.pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(state.mutex);
    state.kill_group_locked();  // what the leader left behind in its group
    forget_process_group(state.pid);
    int status = 0;
    if (waitpid(state.pid, &status, 0) == state.pid) {
      if (WIFEXITED(status)) state.exit.code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) state.exit.signal = WTERMSIG(status);
    }
    state.exited = true;
    state.reaped = true;
  }
  state.reaped_changed.notify_all();
}

// The child's monitor thread: reads both pipes, enforces the time limit, notices the exit
// (which ends the rest of the group) and reaps.
void watch(const std::shared_ptr<State>& shared) {
  auto& state = *shared;
  auto deadline = state.time_limit.count() > 0 ? Clock::now() + state.time_limit : no_deadline;
  std::vector<char> buffer(read_chunk);
  bool exited = false;

  while (true) {
    std::array<pollfd, 3> polled{};
    std::array<State::Stream*, 3> streams{};
    nfds_t count = 0;
    for (auto& stream : state.streams) {
      if (!stream.fd) continue;
      streams[count] = &stream;
      polled[count++] = {stream.fd.get(), POLLIN, 0};
    }
    if (!exited) polled[count++] = {state.pidfd.get(), POLLIN, 0};
    if (count == 0) break;

    const int ready = poll(polled.data(), count, poll_timeout(exited, deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (ready == 0 && exited)) break;
    if (ready == 0) {
      std::lock_guard lock(state.mutex);
      state.kill_group_locked();
      state.exit.timed_out = !state.exited;
      deadline = no_deadline;
      continue;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (polled[i].revents == 0) continue;
      if (streams[i]) {
        read_stream(*streams[i], buffer);
      } else {
        exited = true;
        std::lock_guard lock(state.mutex);
        state.exited = true;
        state.kill_group_locked();
      }
    }
  }
  for (auto& stream : state.streams) {
    if (stream.fd) close_stream(stream);
  }
  if (!exited) {
    std::lock_guard lock(state.mutex);
    state.kill_group_locked();
  }
  reap(state);
}

}  // namespace

ChildProcess::ChildProcess(Key, std::shared_ptr<State> state, std::array<UniqueFd, 2> raw,
                           std::string monitor_name)
    : state_(std::move(state)),
      raw_(std::move(raw)),
      monitor_([shared = state_, name = std::move(monitor_name)] {
        if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        watch(shared);
      }) {}

std::unique_ptr<ChildProcess> ChildProcess::spawn(ChildOptions options, std::string& error) {
  auto out = options.on_stdout_bytes ? Sink{std::move(options.on_stdout_bytes), [] {}}
                                     : line_sink(std::move(options.on_stdout_line));
  auto state = start(options.argv, options.time_limit, std::move(out),
                     line_sink(std::move(options.on_stderr_line), options.stderr_line_ends), error,
                     options.working_directory, std::move(options.stdin_fd));
  if (!state) return nullptr;
  std::array<UniqueFd, 2> raw;
  if (options.raw_pipes || options.raw_stdout) {
    // Taken before the monitor starts: it then only watches for the exit (and standard error
    // with `raw_stdout`).
    for (std::size_t i = 0; i < (options.raw_pipes ? raw.size() : 1); ++i) {
      raw[i] = std::move(state->streams[i].fd);
      fcntl(raw[i].get(), F_SETFL, fcntl(raw[i].get(), F_GETFL) & ~O_NONBLOCK);
    }
  }
  return std::make_unique<ChildProcess>(Key{}, std::move(state), std::move(raw),
                                        std::move(options.monitor_name));
}

std::optional<ChildExit> ChildProcess::try_wait() {
  std::lock_guard lock(state_->mutex);
  if (!state_->reaped) return std::nullopt;
  return state_->exit;
}

ChildProcess::~ChildProcess() {
  kill_tree();
  // A callback of this child may own it; its monitor thread then finishes on its own.
  if (monitor_.get_id() == std::this_thread::get_id()) {
    monitor_.detach();
  } else {
    monitor_.join();
  }
}

pid_t ChildProcess::pid() const {
  return state_->pid;
}

ChildExit ChildProcess::wait() {
  std::unique_lock lock(state_->mutex);
  state_->reaped_changed.wait(lock, [this] { return state_->reaped; });
  return state_->exit;
}

void ChildProcess::kill_tree() {
  std::lock_guard lock(state_->mutex);
  if (state_->reaped) return;
  state_->kill_group_locked();
  if (!state_->exited) state_->exit.killed = true;
}

ChildRun run_to_end(std::vector<std::string> argv, std::chrono::milliseconds time_limit,
                    std::string& spawn_error, const std::string& working_directory) {
  ChildRun run;
  auto state = start(argv, time_limit, text_sink(run.stdout_text), text_sink(run.stderr_text),
                     spawn_error, working_directory);
  if (!state) return run;
  ChildProcess child(ChildProcess::Key{}, std::move(state));
  run.exit = child.wait();
  return run;
}

void kill_process_tree(pid_t pid) {
  ::kill(-pid, SIGKILL);
}

}  // namespace velmiran::platform
