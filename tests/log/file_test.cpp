/*
 * Checks the rotating log file, the level filter and the logger functions that sit on top of them.
 * The rotation tests use limits of 10 or 100 bytes, so that the place of each line can be worked
 * out by hand; a line's size includes its "\n". The logger tests open the log in a temporary
 * folder, write through the free functions and read the file back.
 */
#include "log/file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/log_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using log_test::logged;
using log_test::LogLine;
using log_test::read_file;
using log_test::TempDir;
using velmiran::log::Level;

// "line-07" followed by dots up to `width` bytes (the "\n" not counted).
std::string numbered_line(int number, std::size_t width) {
  // Numbers below 10 get a leading zero, so the lines keep the same shape up to 99. The width must
  // be at least 7, or resize would cut the number.
  auto line = "line-" + std::string(number < 10 ? "0" : "") + std::to_string(number);
  line.resize(width, '.');
  return line;
}

TEST(LogFile, RotatesPastTheLimitKeepingTheTwoNewestRotatedFiles) {
  const TempDir dir;
  const auto folder = dir.path() / "logs";  // created by the file target
  {
    velmiran::log::LogFile file(folder, {.max_bytes = 100, .kept = 2});
    for (int number = 1; number <= 13; ++number) file.append(numbered_line(number, 29));
  }
  // 30 bytes a line, three lines a file: lines 1 to 6 went away with the older rotations.
  EXPECT_EQ(
      read_file(folder / "velmiran.2.log"),
      numbered_line(7, 29) + "\n" + numbered_line(8, 29) + "\n" + numbered_line(9, 29) + "\n");
  EXPECT_EQ(
      read_file(folder / "velmiran.1.log"),
      numbered_line(10, 29) + "\n" + numbered_line(11, 29) + "\n" + numbered_line(12, 29) + "\n");
  EXPECT_EQ(read_file(folder / "velmiran.log"), numbered_line(13, 29) + "\n");
  EXPECT_FALSE(fs::exists(folder / "velmiran.3.log"));
}

TEST(LogFile, AppendsToAnExistingFileAndCountsItsSize) {
  const TempDir dir;
  {
    std::ofstream existing(dir.path() / "velmiran.log");
    existing << std::string(89, 'x') << "\n";
  }
  // The 90 bytes already there must count towards the limit. Counting from zero, the two new lines
  // would come to 16 bytes and nothing would rotate.
  velmiran::log::LogFile file(dir.path(), {.max_bytes = 100, .kept = 2});
  file.append("short");      // 96 bytes: still fits
  file.append("ten bytes");  // would make 106: rotates first
  EXPECT_EQ(read_file(dir.path() / "velmiran.1.log"), std::string(89, 'x') + "\nshort\n");
  EXPECT_EQ(read_file(dir.path() / "velmiran.log"), "ten bytes\n");
}

// The 41 bytes of the second line exceed the limit by themselves, yet the line is written whole:
// "a" is rotated away first, and "c" then rotates the long line in turn.
TEST(LogFile, ALineLongerThanTheLimitGetsAFileOfItsOwn) {
  const TempDir dir;
  velmiran::log::LogFile file(dir.path(), {.max_bytes = 10, .kept = 2});
  file.append("a");
  file.append(std::string(40, 'b'));
  file.append("c");
  EXPECT_EQ(read_file(dir.path() / "velmiran.2.log"), "a\n");
  EXPECT_EQ(read_file(dir.path() / "velmiran.1.log"), std::string(40, 'b') + "\n");
  EXPECT_EQ(read_file(dir.path() / "velmiran.log"), "c\n");
}

TEST(LogFile, FailsWhenTheFolderCannotBeMade) {
  const TempDir dir;
  // A regular file stands where a parent folder is needed, so the folder cannot be created.
  std::ofstream(dir.path() / "plain-file") << "x";
  EXPECT_THROW(velmiran::log::LogFile(dir.path() / "plain-file" / "logs"), fs::filesystem_error);
}

// The 4000 lines of 203 bytes make 812,000 bytes. They must all fit in one file under the default
// limits, since only velmiran.log is read.
TEST(LogFile, KeepsLinesWholeWhenManyThreadsWrite) {
  const TempDir dir;
  velmiran::log::LogFile file(dir.path());
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 8; ++writer) {
    writers.emplace_back([&file, writer] {
      for (int number = 0; number < 500; ++number) {
        file.append(std::to_string(writer) + ":" +
                    std::string(200, static_cast<char>('a' + writer)));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  const auto lines = log_test::read_lines(dir.path() / "velmiran.log");
  ASSERT_EQ(lines.size(), 8u * 500u);
  for (const auto& line : lines) {
    // The digit at the start gives the letter expected after the colon: writer 3 writes "3:" and
    // 200 times 'd'. Any mixing of two lines would break the match.
    const char letter = static_cast<char>('a' + (line[0] - '0'));
    EXPECT_EQ(line.substr(2), std::string(200, letter));
  }
}

// A cap also covers the targets nested below it with "::", as velmiran::http::upload shows, but
// not every name with the same beginning: velmiran::httpx and velmiran::sqlite_index still log at
// info.
TEST(LogLevels, InformationAndUpExceptForCappedTargets) {
  struct Case {
    const char* target;
    Level lowest_written;
  };
  const Case cases[] = {
      {"velmiran::proxy", Level::info},
      {"stdio", Level::info},
      {"webview", Level::info},
      {"velmiran::http", Level::warn},
      {"velmiran::http::upload", Level::warn},
      {"velmiran::http_server", Level::warn},
      {"velmiran::http_fetch", Level::warn},
      {"velmiran::cookies", Level::warn},
      {"velmiran::tls", Level::warn},
      {"velmiran::sql", Level::warn},
      {"velmiran::sql::migrations", Level::warn},
      {"velmiran::updater", Level::info},
      {"velmiran::httpx", Level::info},
      {"velmiran::sqlite_index", Level::info},
  };
  for (const auto& c : cases) {
    for (auto level : {Level::trace, Level::debug, Level::info, Level::warn, Level::error}) {
      EXPECT_EQ(velmiran::log::enabled(level, c.target), level >= c.lowest_written)
          << c.target << " at " << velmiran::log::level_name(level);
    }
  }
}

TEST(Logger, WritesFilteredFormattedRecordsToTheOpenFile) {
  const TempDir dir;
  velmiran::log::open_log_file(dir.path());
  velmiran::log::info("velmiran::proxy", "[proxy] swept 2 orphan partial(s)");
  velmiran::log::debug("velmiran::proxy", "hidden");
  velmiran::log::trace("velmiran::proxy", "hidden");
  velmiran::log::info("velmiran::sql", "hidden");
  velmiran::log::warn("velmiran::sql", "verrou occupé");
  velmiran::log::error("velmiran_lib", "[migration] échec : token=abc");
  velmiran::log::write(Level::warn, "velmiran::updater", "flux injoignable");
  EXPECT_EQ(logged(dir.path() / "velmiran.log"),
            (std::vector<LogLine>{
                {"", "INFO", "velmiran::proxy", "[proxy] swept 2 orphan partial(s)"},
                {"", "WARN", "velmiran::sql", "verrou occupé"},
                {"", "ERROR", "velmiran_lib", "[migration] échec : token=***"},
                {"", "WARN", "velmiran::updater", "flux injoignable"},
            }));
  // The time is checked on the raw line, as the records compared above have it empty. A fraction
  // of a second is optional but may not end in zero: ".12" matches, ".120" does not.
  const auto first = log_test::parse_log_line(log_test::read_lines(dir.path() / "velmiran.log")[0]);
  EXPECT_TRUE(std::regex_match(
      first->time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?(Z|[+-]\d\d:\d\d))")))
      << first->time;
}

TEST(Logger, RotatesAtFiveMillionBytes) {
  const TempDir dir;
  velmiran::log::open_log_file(dir.path());
  const std::string message(200, 'm');
  // 30,000 messages of 200 bytes exceed five million bytes on their own, so the bound only stops
  // the loop when rotation does not happen.
  for (int count = 0; count < 30'000 && !fs::exists(dir.path() / "velmiran.1.log"); ++count) {
    velmiran::log::info("velmiran::bench", message);
  }
  ASSERT_TRUE(fs::exists(dir.path() / "velmiran.1.log"));
  EXPECT_LE(fs::file_size(dir.path() / "velmiran.1.log"), 5'000'000u);
  // A record here takes less than 300 bytes, so the file must be that close to full when it
  // rotates. The record that did not fit is then alone in the new file.
  EXPECT_GT(fs::file_size(dir.path() / "velmiran.1.log"), 5'000'000u - 300u);
  EXPECT_EQ(log_test::read_lines(dir.path() / "velmiran.log").size(), 1u);
}

}  // namespace
