/*
 * Checks that text written to standard output and standard error ends up as records in
 * velmiran.log. Line handling is tested by running the stream reader in a thread on a plain pipe.
 * The takeover of descriptors 1 and 2 is tested in forked children, so the test runner keeps its
 * own streams; a child reports through its exit code, and the parent then reads the log it left.
 * The log file is opened before a stream is captured or pumped.
 */
#include "log/capture.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/log_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using log_test::logged;
using log_test::LogLine;
using log_test::TempDir;
using velmiran::log::Level;

// U+FFFD in UTF-8, expected once for each invalid byte: \xFF\xFE becomes two of them.
const std::string fffd = "\xEF\xBF\xBD";

// The empty first field is the time, which the expected records leave out so that the comparison
// does not depend on the clock.
LogLine record(const char* level, std::string message) {
  return {"", level, "stdio", std::move(message)};
}

// Feeds `chunks` to the reader through a pipe, one write each, and returns what it logged.
std::vector<LogLine> pumped(const std::vector<std::string>& chunks, Level level) {
  const TempDir dir;
  velmiran::log::open_log_file(dir.path());
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  std::thread reader(velmiran::log::pump_captured_stream, ends[0], level);
  for (const auto& chunk : chunks) {
    if (::write(ends[1], chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
      throw std::runtime_error("short write");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // separate reads
  }
  ::close(ends[1]);
  // Closing the write end gives the reader its end of file; without that the join would never
  // return. It also ends a last line that has no "\n".
  reader.join();
  return logged(dir.path() / "velmiran.log");
}

// Twelve chunks give ten records: the two blank lines give none, "caf\xC3" waits for the next
// chunk, whose \xA9 completes the é, and "two\nlines\n" gives two records from one write. The
// panic line is logged as ERROR although the stream's level is INFO.
TEST(CapturedOutput, EachLineOfStandardOutputIsOneRecord) {
  const std::string long_line(20'000, 'L');
  const auto records =
      pumped({"first line\n", "\r\n", "\n", "crlf line\r\n", "bad \xFF\xFE bytes\n",
              "thread 'main' panicked at src/x.rs:1:2:\n", "Authorization: Bearer abc\n", "caf\xC3",
              "\xA9 split\n", long_line + "\n", "two\nlines\n", "tail without end"},
             Level::info);
  EXPECT_EQ(records, (std::vector<LogLine>{
                         record("INFO", "first line"),
                         record("INFO", "crlf line"),
                         record("INFO", "bad " + fffd + fffd + " bytes"),
                         record("ERROR", "thread 'main' panicked at src/x.rs:1:2:"),
                         record("INFO", "Authorization: Bearer ***"),
                         record("INFO", "café split"),
                         record("INFO", long_line),
                         record("INFO", "two"),
                         record("INFO", "lines"),
                         record("INFO", "tail without end"),
                     }));
}

TEST(CapturedOutput, TheStreamLevelPassesTheFilterOrNot) {
  const std::vector<std::string> lines = {"[proxy] sweep_orphans failed: disque plein\n",
                                          "thread 'w' panicked at src/w.rs:3:4\n"};
  // Each call logs into a folder of its own, so the second result holds nothing from the first. At
  // debug the plain line is dropped, while the panic line is still an error and passes.
  EXPECT_EQ(pumped(lines, Level::warn),
            (std::vector<LogLine>{record("WARN", "[proxy] sweep_orphans failed: disque plein"),
                                  record("ERROR", "thread 'w' panicked at src/w.rs:3:4")}));
  EXPECT_EQ(pumped(lines, Level::debug),
            (std::vector<LogLine>{record("ERROR", "thread 'w' panicked at src/w.rs:3:4")}));
}

// The pipes' own descriptors (the readers' ends) are close-on-exec; 1 and 2 are not.
bool only_standard_streams_inheritable() {
  struct stat out {
  }, err{};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return false;
  int pipe_ends = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat info {};
    if (fd <= STDERR_FILENO || ::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) continue;
    // Both ends of a pipe share one inode number, so a match with descriptor 1 or 2 finds the
    // other end of a captured stream. Pipes inherited from the test runner are passed over.
    if (info.st_ino != out.st_ino && info.st_ino != err.st_ino) continue;
    ++pipe_ends;
    if (!(::fcntl(fd, F_GETFD) & FD_CLOEXEC)) return false;
  }
  // One reading end for each stream. Descriptors 1 and 2 must survive exec, or the programs
  // started from here could not write to the log.
  return pipe_ends == 2 && !(::fcntl(STDOUT_FILENO, F_GETFD) & FD_CLOEXEC) &&
         !(::fcntl(STDERR_FILENO, F_GETFD) & FD_CLOEXEC);
}

// Captured text reaches the file some time after it is written, so the file is read again every 10
// ms until it holds enough lines or the deadline passes.
bool wait_for_lines(const fs::path& file, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (log_test::read_lines(file).size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs in a forked child, whose standard streams the capture may take over. Exit code 0 when
// every line reached the log, else the number of the step that failed.
int capture_in_child(const fs::path& folder) {
  velmiran::log::open_log_file(folder);
  if (velmiran::log::capture_std_stream(STDOUT_FILENO, Level::info)) return 11;
  if (velmiran::log::capture_std_stream(STDERR_FILENO, Level::warn)) return 12;
  if (!only_standard_streams_inheritable()) return 13;
  std::fprintf(stderr, "stderr-line\n");
  std::cerr << "thread 'x' panicked at src/y.rs:1:1\n";  // flushes std::cout: write it before
  std::printf("printf-line\n");  // never flushed: reaches the log through line buffering
  std::cout << "cout-line\n";
  if (std::system("echo child-out; echo child-err >&2") != 0) return 14;
  return wait_for_lines(folder / "velmiran.log", 6) ? 0 : 15;
}

TEST(CaptureStdStream, TheProcessAndItsChildrenWriteToTheLog) {
  const TempDir dir;
  // Empties the stdio buffers before the fork; the child would otherwise inherit a copy of pending
  // text and could write it into the captured log.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(capture_in_child(dir.path()));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "failed step (see capture_in_child)";

  auto records = logged(dir.path() / "velmiran.log");
  std::vector<LogLine> expected = {
      record("INFO", "printf-line"), record("INFO", "cout-line"),
      record("WARN", "stderr-line"), record("ERROR", "thread 'x' panicked at src/y.rs:1:1"),
      record("INFO", "child-out"),   record("WARN", "child-err")};
  // The two streams travel through separate pipes, so the order between them is not fixed. The six
  // messages all differ, so sorting by message gives one definite order.
  const auto by_message = [](const LogLine& a, const LogLine& b) { return a.message < b.message; };
  std::sort(records.begin(), records.end(), by_message);
  std::sort(expected.begin(), expected.end(), by_message);
  EXPECT_EQ(records, expected);
}

// Runs in a forked child whose standard output is a pipe read by the parent. Writes a burst
// through the capture, ends it at once (as a restart does before replacing the program) and
// writes again: the burst must be in the log without waiting, the last line on the pipe.
int end_capture_in_child(const fs::path& folder) {
  velmiran::log::open_log_file(folder);
  if (velmiran::log::capture_std_stream(STDOUT_FILENO, Level::info)) return 11;
  for (int line = 0; line < 200; ++line) std::printf("burst %d\n", line);
  std::printf("[updater] Redémarrage...\n");
  velmiran::log::end_std_capture(std::chrono::seconds(5));
  // The 200 burst lines and the restart line. The file is read once, without polling, because
  // everything written must be logged by the time end_std_capture returns.
  if (log_test::read_lines(folder / "velmiran.log").size() != 201) return 12;
  std::printf("after the capture\n");
  // The child leaves through _exit, which flushes no stdio buffer.
  std::fflush(stdout);
  return 0;
}

TEST(CaptureStdStream, EndingTheCaptureLogsEveryWrittenLineAndGivesTheStreamBack) {
  const TempDir dir;
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::_exit(end_capture_in_child(dir.path()));
  }
  ::close(out[1]);
  // Since the parent has closed its copy of the write end, read returns 0 once the child is gone.
  // Reading comes before waitpid so that the child cannot block on a full pipe.
  std::string printed;
  char buffer[256];
  for (ssize_t count; (count = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    printed.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "failed step (see end_capture_in_child)";
  EXPECT_EQ(printed, "after the capture\n");
  const auto records = logged(dir.path() / "velmiran.log");
  ASSERT_EQ(records.size(), 201u);
  EXPECT_EQ(records.back(), record("INFO", "[updater] Redémarrage..."));
}

}  // namespace
