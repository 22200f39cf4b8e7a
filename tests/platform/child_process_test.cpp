#include "platform/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_groups.hpp"
#include "platform/unique_fd.hpp"
#include "support/process_support.hpp"
#include "support/temporary_home.hpp"

namespace {

using testing_support::ends_within;

using namespace std::chrono_literals;
using velmiran::platform::ChildExit;
using velmiran::platform::ChildOptions;
using velmiran::platform::ChildProcess;
using velmiran::platform::run_to_end;

// Lines a child wrote, collected from its monitor thread.
struct Lines {
  std::mutex mutex;
  std::vector<std::string> out;
  std::vector<std::string> err;

  ChildOptions options(std::string script, std::chrono::milliseconds limit = 0ms) {
    ChildOptions options{{"/bin/sh", "-c", std::move(script)}, limit};
    options.on_stdout_line = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      out.emplace_back(line);
    };
    options.on_stderr_line = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      err.emplace_back(line);
    };
    return options;
  }
  // The first stdout line, once there is one (the child's own report of a pid).
  pid_t first_pid(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex);
        if (!out.empty()) return static_cast<pid_t>(std::stol(out.front()));
      }
      std::this_thread::sleep_for(5ms);
    }
    return -1;
  }
};

std::unique_ptr<ChildProcess> spawn(ChildOptions options) {
  std::string error;
  auto child = ChildProcess::spawn(std::move(options), error);
  EXPECT_TRUE(child) << error;
  return child;
}

TEST(ChildProcess, RunsInItsOwnGroupWithStdinFromDevNull) {
  const auto run = [] {
    std::string error;
    auto result = run_to_end(
        {"/bin/sh", "-c", "cut -d' ' -f5 /proc/$$/stat; readlink /proc/$$/fd/0; echo $$"}, 5s,
        error);
    EXPECT_EQ(error, "");
    return result;
  }();
  std::istringstream lines(run.stdout_text);
  std::string group, stdin_target, pid;
  std::getline(lines, group);
  std::getline(lines, stdin_target);
  std::getline(lines, pid);
  EXPECT_EQ(group, pid) << "the child leads a group of its own";
  EXPECT_NE(group, std::to_string(getpgrp()));
  EXPECT_EQ(stdin_target, "/dev/null");
  EXPECT_EQ(run.exit.code, 0);
}

TEST(ChildProcess, InheritsNoDescriptorBeyondItsThreeStreams) {
  // Descriptors this process holds without close-on-exec, as a library might leave them.
  const velmiran::platform::UniqueFd plain(::open("/dev/null", O_RDONLY));
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const velmiran::platform::UniqueFd read_end(ends[0]), write_end(ends[1]);
  ASSERT_TRUE(plain);

  std::string error;
  const auto run = run_to_end({"/bin/sh", "-c", "ls /proc/$$/fd"}, 5s, error);
  EXPECT_EQ(run.stdout_text, "0\n1\n2\n") << error;
}

TEST(ChildProcess, SplitsLinesOnLineFeedsAndCarriageReturns) {
  Lines lines;
  auto child = spawn(
      lines.options(R"(printf 'a\rb\r\nc\n\nd\r\r\ne'; printf 'frame=1\rframe=2\r\377ok\n' >&2)"));
  const auto exit = child->wait();
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(lines.out, (std::vector<std::string>{"a", "b", "c", "", "d", "e"}));
  EXPECT_EQ(lines.err, (std::vector<std::string>{"frame=1", "frame=2", "\xEF\xBF\xBDok"}));
}

// FFmpeg's supervised runs: lines end at a line feed only, on a monitor thread named for them.
TEST(ChildProcess, StandardErrorCanEndLinesAtLineFeedsOnlyOnANamedThread) {
  Lines lines;
  auto options = lines.options(R"(printf 'a\rb\r\n\r\n\nc\r\rd\r' >&2)");
  options.stderr_line_ends = velmiran::platform::LineEnds::lf;
  options.monitor_name = "ffmpeg-stderr";
  std::string thread_name;
  options.on_stderr_line = [&lines, &thread_name](std::string_view line) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(lines.mutex);
    thread_name = name;
    lines.err.emplace_back(line);
  };
  EXPECT_EQ(spawn(std::move(options))->wait().code, 0);
  EXPECT_EQ(lines.err, (std::vector<std::string>{"a\rb", "", "", "c\r\rd"}));
  EXPECT_EQ(thread_name, "ffmpeg-stderr");
}

TEST(ChildProcess, AFailingLineCallbackLosesOnlyItsLine) {
  std::vector<std::string> kept;
  ChildOptions options{{"/bin/sh", "-c", "echo bad; echo good; exit 4"}};
  options.on_stdout_line = [&kept](std::string_view line) {
    if (line == "bad") throw std::runtime_error("unreadable line");
    kept.emplace_back(line);
  };
  auto child = spawn(std::move(options));
  EXPECT_EQ(child->wait().code, 4);
  EXPECT_EQ(kept, std::vector<std::string>{"good"});
}

TEST(ChildProcess, RunsInTheWorkingDirectoryAskedFor) {
  const auto folder = testing_support::temporary_home.fresh_folder("child-cwd");
  Lines lines;
  auto options = lines.options("pwd");
  options.working_directory = folder.string();
  auto child = spawn(std::move(options));
  EXPECT_EQ(child->wait().code, 0);
  EXPECT_EQ(lines.out, std::vector<std::string>{folder.string()});

  std::string error;
  EXPECT_EQ(ChildProcess::spawn({{"/bin/true"}, 0ms, (folder / "missing").string()}, error),
            nullptr);
  EXPECT_EQ(error, "No such file or directory");
}

TEST(ChildProcess, RunToEndCollectsBothOutputsAndTheExitCode) {
  std::string error;
  const auto run = run_to_end({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, 5s, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(run.stdout_text, "out\n");
  EXPECT_EQ(run.stderr_text, "err\n");
  EXPECT_EQ(run.exit.code, 3);
  EXPECT_EQ(run.exit.signal, 0);
  EXPECT_FALSE(run.exit.timed_out);
  EXPECT_FALSE(run.exit.killed);
}

TEST(ChildProcess, ProgramsThatCannotStartAreReportedWithTheSystemsReason) {
  const auto folder = testing_support::temporary_home.fresh_folder("not-executable");
  const auto script = folder / "script";
  std::ofstream(script) << "#!/bin/sh\necho never\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_read);

  const struct {
    std::vector<std::string> argv;
    std::string reason;
  } cases[] = {
      {{"/nonexistent/velmiran-tool", "-version"}, "No such file or directory"},
      {{script.string()}, "Permission denied"},
      {{}, "Invalid argument"},
  };
  for (const auto& [argv, reason] : cases) {
    std::string error;
    EXPECT_EQ(ChildProcess::spawn({argv}, error), nullptr);
    EXPECT_EQ(error, reason);
    std::string run_error;
    const auto run = run_to_end(argv, 1s, run_error);
    EXPECT_EQ(run_error, reason);
    EXPECT_EQ(run.exit.code, -1);
  }
}

TEST(ChildProcess, KillTreeEndsTheChildAndItsGrandchildren) {
  Lines lines;
  auto child = spawn(lines.options("sleep 30 & echo $!; wait"));
  const pid_t grandchild = lines.first_pid();
  ASSERT_GT(grandchild, 0);

  child->kill_tree();
  const auto exit = child->wait();
  EXPECT_TRUE(exit.killed);
  EXPECT_FALSE(exit.timed_out);
  EXPECT_EQ(exit.signal, SIGKILL);
  EXPECT_EQ(exit.code, -1);
  EXPECT_TRUE(ends_within(grandchild, 5s));
}

TEST(ChildProcess, TheTimeLimitKillsTheWholeGroup) {
  Lines lines;
  const auto started = std::chrono::steady_clock::now();
  auto child = spawn(lines.options("sleep 30 & echo $!; wait", 300ms));
  const pid_t grandchild = lines.first_pid();
  const auto exit = child->wait();
  EXPECT_TRUE(exit.timed_out);
  EXPECT_FALSE(exit.killed);
  EXPECT_EQ(exit.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(ends_within(grandchild, 5s));
}

TEST(ChildProcess, WhatTheLeaderLeavesInItsGroupEndsWithIt) {
  Lines lines;
  const auto started = std::chrono::steady_clock::now();
  auto child = spawn(lines.options("sleep 30 & echo $!"));
  const auto exit = child->wait();  // the background sleep holds the pipes open
  EXPECT_EQ(exit.code, 0);
  EXPECT_FALSE(exit.killed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(ends_within(lines.first_pid(), 5s));
}

TEST(ChildProcess, ADescendantOutsideTheGroupDoesNotHoldTheWait) {
  Lines lines;
  const auto started = std::chrono::steady_clock::now();
  // The shell exits once the sleep leads a session of its own (field 6 of its stat).
  auto child = spawn(lines.options(
      R"sh(setsid sleep 30 & while [ "$(cut -d' ' -f6 /proc/$!/stat)" != $! ]; do :; done; echo $!)sh"));
  const auto exit = child->wait();
  const pid_t escaped = lines.first_pid();
  EXPECT_EQ(exit.code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_GT(escaped, 0);
  EXPECT_FALSE(ends_within(escaped, 0ms)) << "it was outside the group and keeps the pipes";
  ::kill(escaped, SIGKILL);
}

TEST(ChildProcess, WaitReapsOnceAndAnswersTheSameExitAgain) {
  Lines lines;
  auto child = spawn(lines.options("exit 7"));
  std::vector<ChildExit> exits(4);
  std::vector<std::thread> waiters;
  for (auto& exit : exits) waiters.emplace_back([&] { exit = child->wait(); });
  for (auto& waiter : waiters) waiter.join();
  for (const auto& exit : exits) EXPECT_EQ(exit.code, 7);
  EXPECT_EQ(child->wait().code, 7);
  // Nothing of the child is left for anybody to reap.
  EXPECT_EQ(waitpid(child->pid(), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// A process in a group of its own that waits to be killed, started with the pid `wanted` when
// the kernel lets the test choose the next pid and no other process takes it first; -1 else.
pid_t stranger_with_pid(pid_t wanted) {
  std::ofstream last_pid("/proc/sys/kernel/ns_last_pid");
  if (!(last_pid << wanted - 1 << std::flush)) return -1;
  last_pid.close();
  const pid_t stranger = fork();
  if (stranger == 0) {
    setpgid(0, 0);
    pause();
    _exit(0);
  }
  if (stranger < 0) return -1;
  setpgid(stranger, stranger);
  if (stranger == wanted) return stranger;
  kill(stranger, SIGKILL);
  waitpid(stranger, nullptr, 0);
  return -1;
}

// After reaping, the pid may belong to a stranger: neither kill_tree nor the exit registry
// may signal it. The kernel is asked to hand the same pid to a new process to check this.
TEST(ChildProcess, AReapedPidIsNeverSignalledAgain) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    Lines lines;
    auto child = spawn(lines.options("exit 0"));
    child->wait();
    const pid_t stranger = stranger_with_pid(child->pid());
    if (stranger < 0) continue;

    child->kill_tree();
    velmiran::platform::end_child_process_groups();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(waitpid(stranger, nullptr, WNOHANG), 0) << "the stranger was killed";
    kill(stranger, SIGKILL);
    waitpid(stranger, nullptr, 0);
    return;
  }
  GTEST_SKIP() << "the next pid cannot be chosen here, or other processes kept taking it";
}

TEST(ChildProcess, DestroyingARunningChildKillsIt) {
  Lines lines;
  auto child = spawn(lines.options("echo $$; exec sleep 30"));
  const pid_t pid = lines.first_pid();
  ASSERT_EQ(pid, child->pid());
  child.reset();
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "destroyed without being reaped";
  EXPECT_TRUE(ends_within(pid, 1s));
}

// The parent-death signal follows the thread that forked: a child started from a thread that
// ends must keep running.
TEST(ChildProcess, OutlivesTheThreadThatStartedIt) {
  std::unique_ptr<ChildProcess> child;
  std::thread([&] { child = spawn({{"/bin/sleep", "30"}}); }).join();
  ASSERT_TRUE(child);
  EXPECT_FALSE(ends_within(child->pid(), 300ms));
  child->kill_tree();
  EXPECT_TRUE(child->wait().killed);
}

// A start costs the same in a process that holds much memory: the child does not copy the
// parent's page tables (with a copy, 1 GiB in use cost tens of milliseconds a start, and every
// start waits for the one before).
TEST(ChildProcess, StartsAsQuicklyFromAProcessHoldingMuchMemory) {
  const auto median_start_ms = [] {
    std::vector<double> starts;
    for (int i = 0; i < 9; ++i) {
      const auto started = std::chrono::steady_clock::now();
      auto child = spawn({{"/bin/true"}});
      starts.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
              .count());
      if (child) child->wait();
    }
    std::sort(starts.begin(), starts.end());
    return starts[starts.size() / 2];
  };
  const double small = median_start_ms();
  std::vector<char> held(std::size_t{1} << 30);
  for (std::size_t at = 0; at < held.size(); at += 4096) held[at] = 1;
  const double large = median_start_ms();
  // Generous for a loaded machine; a copy of the page tables alone takes longer.
  EXPECT_LT(large, small + 8) << "small " << small << " ms, large " << large << " ms";
}

TEST(ChildProcess, KillProcessTreeSignalsTheWholeGroup) {
  Lines lines;
  auto child = spawn(lines.options("sleep 30 & echo $!; wait"));
  const pid_t grandchild = lines.first_pid();
  velmiran::platform::kill_process_tree(child->pid());
  EXPECT_EQ(child->wait().signal, SIGKILL);
  EXPECT_TRUE(ends_within(grandchild, 5s));
}

// Raw pipes: the caller reads blocking descriptors (binary, with back pressure) and learns the
// exit without waiting once the child is reaped.
TEST(ChildProcess, RawPipesHandTheOutputsToTheCaller) {
  ChildOptions options{{"/bin/sh", "-c", "printf 'a\\000b'; printf oops >&2; exit 4"}};
  options.raw_pipes = true;
  auto child = spawn(std::move(options));
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  ASSERT_TRUE(out);
  ASSERT_TRUE(err);
  EXPECT_FALSE(child->take_stdout());  // once only
  EXPECT_EQ(fcntl(out.get(), F_GETFL) & O_NONBLOCK, 0);
  const auto read_all = [](int fd) {
    std::string text;
    char buffer[64];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    return text;
  };
  EXPECT_EQ(read_all(out.get()), std::string("a\0b", 3));
  EXPECT_EQ(read_all(err.get()), "oops");
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::optional<ChildExit> exit;
  while (!(exit = child->try_wait()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 4);
  EXPECT_EQ(child->wait().code, 4);
}

}  // namespace
