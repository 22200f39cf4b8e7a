/*
 * Checks what a panic leaves behind: a JSON record in pending-panic.json and lines in the log. The
 * functions that build the timestamp, the record and the panic's description are called directly.
 * The hook itself ends the process in most cases, so it is tested in a separate program, which
 * run_child starts through the shell in a fresh folder. Once that program has ended, its signal or
 * exit code, its record and its log are gathered in a Crash.
 */
#include "log/panic.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using shell::Json;

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed
// comparison and not as an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fraction always has nine digits, padded with zeros: 5 ns after a whole second ends in
// ".000000005". A time before the epoch has no such form and gives "unknown".
TEST(PanicRecord, TimestampsCountNanosecondsSinceTheEpoch) {
  using namespace std::chrono;
  const system_clock::time_point epoch;
  const struct {
    system_clock::time_point time;
    std::string text;
  } cases[] = {
      {epoch, "0.000000000"},
      {epoch + seconds(1700000000) + nanoseconds(5), "1700000000.000000005"},
      {epoch + seconds(12) + nanoseconds(987654321), "12.987654321"},
      {epoch - nanoseconds(1), "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(velmiran::panic_timestamp(c.time), c.text);
}

// The text itself is compared, so the order of the keys and the absence of spaces count. A panic
// without a location keeps the key, with null as its value.
TEST(PanicRecord, IsOneCompactObjectWithItsKeysInOrder) {
  EXPECT_EQ(
      velmiran::panic_record({"boum", "src/export.cpp:12:5"}, "1.000000002", "export"),
      R"({"timestamp":"1.000000002","message":"boum","location":"src/export.cpp:12:5","thread":"export"})");
  EXPECT_EQ(
      velmiran::panic_record({"unknown panic", std::nullopt}, "unknown", "unnamed"),
      R"({"timestamp":"unknown","message":"unknown panic","location":null,"thread":"unnamed"})");
}

TEST(PanicRecord, EscapedExceptionsSayWhatTheyCan) {
  const auto where = std::source_location::current();
  // Throws a value of the given type and describes it while it is being handled, since
  // std::current_exception is null outside a handler.
  const auto of = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return velmiran::panic_info(std::current_exception());
    }
  };
  const auto panic = of(velmiran::Panic("plus de place", where));
  EXPECT_EQ(panic.message, "plus de place");
  EXPECT_EQ(panic.location, std::string(where.file_name()) + ":" + std::to_string(where.line()) +
                                ":" + std::to_string(where.column()));
  const auto runtime = of(std::runtime_error("lecture impossible"));
  EXPECT_EQ(runtime.message, "lecture impossible");
  EXPECT_EQ(runtime.location, std::nullopt);
  // An int carries no text, and a null exception pointer holds no exception; both fall back to the
  // same message.
  EXPECT_EQ(of(42).message, "unknown panic");
  EXPECT_EQ(velmiran::panic_info(nullptr).message, "unknown panic");
}

// The panicking child, run for real: how it ended, its record and its log.
struct Crash {
  int signal = 0;  // 0 when it exited
  // The shell's exit status as it came, so it is not 0 after a signal either: 134 for SIGABRT.
  int code = 0;
  // Empty when the child left no pending-panic.json, which is the expected result with reports
  // off.
  std::optional<Json> record;
  std::string log;
};

Crash run_child(const fs::path& folder, const std::string& failure, bool reports = true) {
  const auto command = std::string(VELMIRAN_PANIC_CHILD) + " '" + folder.string() + "' " + failure +
                       (reports ? "" : " reports-off") + " 2>/dev/null";
  const int status = std::system(command.c_str());
  Crash crash;
  // std::system's shell reports a child killed by a signal as 128 + the signal.
  const int code = WEXITSTATUS(status);
  // 134 gives signal 6, SIGABRT, and 139 gives 11, SIGSEGV; an ordinary exit code such as 2 gives
  // 0.
  crash.signal = code > 128 ? code - 128 : 0;
  crash.code = code;
  const auto record = folder / "pending-panic.json";
  if (fs::exists(record)) crash.record = Json::parse(read_file(record));
  crash.log = read_file(folder / "logs" / "velmiran.log");
  return crash;
}

// Only the first case goes through velmiran::panic, which knows where it was called. A thrown
// number has neither text nor place, and a signal is reported by its name.
TEST(PanicReports, CrashingProgramsLeaveTheirRecordAndTheirLines) {
  const std::regex timestamp(R"(\d+\.\d{9})");
  const std::regex child_location(R"(.*panic_child\.cpp:\d+:\d+)");
  const struct {
    std::string failure;
    int signal;
    std::string message;
    bool located;
    std::string thread;
  } cases[] = {
      {"named-thread", SIGABRT, "échec de l'export n°42", true, "export-video-worker"},
      {"unnamed-thread", SIGABRT, "unknown panic", false, "unnamed"},
      {"segfault", SIGSEGV, "fatal signal SEGV", false, "main"},
  };
  for (const auto& c : cases) {
    const auto folder = testing_support::temporary_home.fresh_folder("panic-" + c.failure);
    const auto crash = run_child(folder, c.failure);
    EXPECT_EQ(crash.signal, c.signal) << c.failure;
    ASSERT_TRUE(crash.record.has_value()) << c.failure;
    const auto& record = *crash.record;
    ASSERT_EQ(record.size(), 4u);
    // The record must keep the order in which it was written: with sorted keys "location" would
    // come first.
    EXPECT_EQ(record.begin().key(), "timestamp");
    EXPECT_TRUE(std::regex_match(record.at("timestamp").get<std::string>(), timestamp));
    EXPECT_EQ(record.at("message"), c.message) << c.failure;
    EXPECT_EQ(record.at("thread"), c.thread) << c.failure;
    if (c.located) {
      EXPECT_TRUE(std::regex_match(record.at("location").get<std::string>(), child_location));
    } else {
      EXPECT_TRUE(record.at("location").is_null()) << c.failure;
    }
    // Stops before the location, which two of the three cases do not have.
    const auto standard = "][ERROR][stdio] thread '" + c.thread + "' panicked at ";
    EXPECT_NE(crash.log.find(standard), std::string::npos) << c.failure << "\n" << crash.log;
    EXPECT_FALSE(fs::exists(folder / "pending-panic.json.tmp"));
  }
}

// Turning the reports off only removes the record; the panic is still logged and still ends the
// program with SIGABRT.
TEST(PanicReports, TheCompactLineIsLoggedRedactedAndReportsOffLeaveNoFile) {
  auto folder = testing_support::temporary_home.fresh_folder("panic-off");
  auto crash = run_child(folder, "named-thread", false);
  EXPECT_EQ(crash.signal, SIGABRT);
  EXPECT_FALSE(crash.record.has_value());
  EXPECT_TRUE(std::regex_search(
      crash.log,
      std::regex(
          R"(\]\[ERROR\]\[stdio\] PANIC: échec de l'export n°42 @ .*panic_child\.cpp:\d+:\d+\n)")))
      << crash.log;

  // A task's failure is reported and the program goes on; its message passes the redaction.
  folder = testing_support::temporary_home.fresh_folder("panic-task");
  crash = run_child(folder, "task");
  EXPECT_EQ(crash.signal, 0);
  EXPECT_EQ(crash.code, 0);
  ASSERT_TRUE(crash.record.has_value());
  // The record holds the message as it was thrown, while the log line below has the token masked.
  // Nothing follows the "@" there because a std::runtime_error carries no location.
  EXPECT_EQ(crash.record->at("message"), "tâche en échec (Bearer abc123def)");
  EXPECT_NE(crash.log.find("[ERROR][stdio] PANIC: tâche en échec (Bearer ***) @ \n"),
            std::string::npos)
      << crash.log;
  // Searches the whole log, so the token may not appear in any other line about the same failure.
  EXPECT_EQ(crash.log.find("abc123def"), std::string::npos);
}

}  // namespace
