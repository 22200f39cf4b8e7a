/*
 * Checks which files the log clean-up deletes, using real files in temporary folders. Each test
 * gives the files chosen modification times, runs the clean-up with a limit of five and compares
 * the names left in the folder.
 */
#include "log/retention.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/log_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using log_test::TempDir;

// Makes `name` in `folder`, last modified `age_minutes` ago.
void make_file(const fs::path& folder, const std::string& name, int age_minutes) {
  // The temporary stream closes at the end of this statement, so its write cannot change the
  // modification time set next.
  std::ofstream(folder / name) << name;
  fs::last_write_time(folder / name,
                      fs::file_time_type::clock::now() - std::chrono::minutes(age_minutes));
}

// A set is used because a directory is listed in no fixed order.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Log files, newest first; every other name is older than all of them.
const std::vector<std::string> log_names = {
    "velmiran.log",       "velmiran.1.log",   "velmiran.2.log", "velmiran_2024-05-01.log",
    "velmiran-crash.log", "velmiran.old.log", "velmiran.3.log", "velmiran.4.log"};
const std::vector<std::string> other_names = {"other.log",     "velmiran.txt",
                                              "velmiran",      "velmiran.log.bak",
                                              "xvelmiran.log", "velmiran\xFF.log"};

TEST(LogRetention, KeepsTheFiveNewestLogFilesAndNothingElseIsTouched) {
  struct Case {
    std::size_t log_files;
    std::size_t deleted;
  };
  for (const auto& c : {Case{8, 3}, Case{7, 2}, Case{5, 0}, Case{2, 0}}) {
    SCOPED_TRACE(c.log_files);
    const TempDir dir;
    // Each file is ten minutes older than the one before, so the first names of the list are the
    // ones to survive.
    for (std::size_t index = 0; index < c.log_files; ++index) {
      make_file(dir.path(), log_names[index], static_cast<int>(index) * 10);
    }
    // At 1000 minutes these are older than the oldest log file, at 70, so a name wrongly taken for
    // a log would be deleted first.
    for (const auto& name : other_names) make_file(dir.path(), name, 1000);

    velmiran::log::keep_newest_logs(dir.path(), 5);

    std::set<std::string> expected(other_names.begin(), other_names.end());
    expected.insert(log_names.begin(), log_names.begin() + (c.log_files - c.deleted));
    EXPECT_EQ(names_in(dir.path()), expected);
  }
}

TEST(LogRetention, AnEntryWithoutAReadableTimeCountsAsTheOldest) {
  const TempDir dir;
  for (std::size_t index = 0; index < 5; ++index) {
    make_file(dir.path(), log_names[index], 100 + static_cast<int>(index));
  }
  // Reading the time follows the link and fails because its target does not exist. With six
  // entries for five places, the link is the one that goes.
  fs::create_symlink(dir.path() / "missing", dir.path() / "velmiran-dangling.log");

  velmiran::log::keep_newest_logs(dir.path(), 5);

  EXPECT_EQ(names_in(dir.path()), std::set<std::string>(log_names.begin(), log_names.begin() + 5));
}

TEST(LogRetention, AMissingFolderIsIgnored) {
  const TempDir dir;
  EXPECT_TRUE(velmiran::log::log_file_entries(dir.path() / "absent").empty());
  velmiran::log::keep_newest_logs(dir.path() / "absent", 5);
  // Cleaning must not create the folder either.
  EXPECT_FALSE(fs::exists(dir.path() / "absent"));
}

}  // namespace
