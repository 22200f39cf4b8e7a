/*
 * Checks that ending the child process groups kills whole groups, and only those remembered and
 * not forgotten since. Each test starts shells with a background process, hands their group ids to
 * the functions under test and reads from the wait status whether SIGKILL ended them. The test
 * process is a sub-reaper, so it can wait for the grandchildren too, and the fixture kills
 * whatever a test leaves running.
 */
#include "platform/process_groups.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A shell in a process group of its own, with a background grandchild in the same group.
struct Family {
  // The group id as well, since the child leads its group. -1 means that the process wasn't
  // started.
  pid_t child = -1;
  pid_t grandchild = -1;
};

// Returns once the shell has printed the id of its background process, so both exist by then.
Family spawn_family() {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    // exec puts the second sleep in the shell's place under the same id, so the child stays alive
    // without a shell that waits.
    execl("/bin/sh", "sh", "-c", "sleep 30 & echo $!; exec sleep 30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Done on both sides of the fork: whichever runs first, the group exists before this function
  // returns.
  setpgid(child, child);
  close(pipe_fds[1]);
  // Read up to the newline and not to the end of file: both sleeps hold the write end open as
  // their output.
  std::string line;
  char c;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(pipe_fds[0]);
  // If the shell can't be run, nothing is written and the grandchild stays -1.
  return {child, line.empty() ? -1 : static_cast<pid_t>(std::stol(line))};
}

// The wait status of `pid` once it has ended, or nothing if it is still running after `timeout`.
std::optional<int> wait_for_end(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    int status = 0;
    // Both 0 (still running) and -1 (not our child) lead to another try. A grandchild gives -1
    // until its shell is gone and it comes to this process. A status can be collected only once.
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// False too for a process still running or one that ended by itself.
bool killed_by_sigkill(const std::optional<int>& status) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
}

class ProcessGroupsTest : public ::testing::Test {
 protected:
  // Orphaned grandchildren come back to this process, so their end can be waited for.
  void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

  void TearDown() override {
    for (const auto& family : families_) {
      // The minus sign addresses the whole group. For a group already ended and waited for, both
      // calls fail at once without harm.
      kill(-family.child, SIGKILL);
      waitpid(family.child, nullptr, 0);
      waitpid(family.grandchild, nullptr, WNOHANG);
    }
  }

  Family spawn() {
    const auto family = spawn_family();
    // A failed start must not be recorded: TearDown negates the id, and -1 would become process 1.
    if (family.child > 0) families_.push_back(family);
    return family;
  }

  std::vector<Family> families_;
};

TEST_F(ProcessGroupsTest, EndKillsEveryRememberedGroupWithItsGrandchildren) {
  std::vector<Family> families;
  for (int i = 0; i < 3; ++i) {
    families.push_back(spawn());
    ASSERT_GT(families.back().child, 0);
    ASSERT_GT(families.back().grandchild, 0);
    velmiran::platform::remember_process_group(families.back().child);
  }
  velmiran::platform::end_child_process_groups();

  for (const auto& family : families) {
    EXPECT_TRUE(killed_by_sigkill(wait_for_end(family.child, 5s))) << "child " << family.child;
    // The orphaned grandchild is reparented to this process (sub-reaper) once its shell is gone.
    EXPECT_TRUE(killed_by_sigkill(wait_for_end(family.grandchild, 5s)))
        << "grandchild " << family.grandchild;
  }
}

TEST_F(ProcessGroupsTest, ForgottenGroupsAreLeftRunning) {
  const auto kept = spawn();
  const auto ended = spawn();
  ASSERT_GT(kept.child, 0);
  ASSERT_GT(ended.child, 0);
  velmiran::platform::remember_process_group(kept.child);
  velmiran::platform::remember_process_group(ended.child);
  velmiran::platform::forget_process_group(kept.child);
  velmiran::platform::end_child_process_groups();

  EXPECT_TRUE(killed_by_sigkill(wait_for_end(ended.child, 5s)));
  // The group is watched for 200 ms only; TearDown ends it afterwards.
  EXPECT_FALSE(wait_for_end(kept.child, 200ms)) << "a forgotten group was killed";
}

TEST_F(ProcessGroupsTest, EndingAgainEndsGroupsRememberedSince) {
  const auto first = spawn();
  ASSERT_GT(first.child, 0);
  velmiran::platform::remember_process_group(first.child);
  velmiran::platform::end_child_process_groups();
  ASSERT_TRUE(killed_by_sigkill(wait_for_end(first.child, 5s)));

  // Started after the first round, to show that ending groups doesn't close the list to new ones.
  const auto later = spawn();
  ASSERT_GT(later.child, 0);
  velmiran::platform::remember_process_group(later.child);
  velmiran::platform::end_child_process_groups();
  EXPECT_TRUE(killed_by_sigkill(wait_for_end(later.child, 5s)));
}

}  // namespace
