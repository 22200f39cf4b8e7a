/*
 * Checks the folder a process makes for its temporaries: its name, mode and owner, how long it is
 * kept, and when folders of ended processes go. The fixture gives each test a TMPDIR of its own,
 * holding just what the test puts there. A lock on the .owner file in a folder tells a living
 * process from an ended one; the tests imitate it with flock, and once use a real child that is
 * killed.
 */
#include "platform/private_temp.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "export/export_output.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using velmiran::platform::private_temp_dir;

// For user 1000 this is "velmiran-1000-". The last dash keeps out both the bare "velmiran-1000"
// and the names of user 10001.
std::string own_prefix() {
  return "velmiran-" + std::to_string(::getuid()) + "-";
}

// TMPDIR points at a folder of the test for its length.
class PrivateTempDir : public ::testing::Test {
 protected:
  PrivateTempDir() {
    // Copied into a string before setenv, which may make the pointer from getenv invalid.
    const char* old = std::getenv("TMPDIR");
    if (old) saved_ = old;
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  ~PrivateTempDir() override {
    // An unset variable and an empty one differ, hence the optional: what was unset is removed
    // again.
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  // Builds what an ended process leaves: a folder with mode 0700, an .owner file that nobody locks
  // and an unfinished export. The mode is set in a step of its own because create_directory leaves
  // it to the umask.
  fs::path dead_folder(const std::string& suffix) const {
    const auto folder = tmp_.path() / (own_prefix() + suffix);
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    std::ofstream(folder / ".owner").flush();
    std::ofstream(folder / "velmiran-video-abcdef.mp4") << "half an export";
    return folder;
  }

  testing_support::TempDir tmp_;
  std::optional<std::string> saved_;
};

TEST_F(PrivateTempDir, ANameTakenFirstByAnotherAccountStopsNothing) {
  // What an earlier version used, and what another account can make before this one starts.
  const auto taken = tmp_.path() / ("velmiran-" + std::to_string(::getuid()));
  fs::create_directory(taken);
  fs::permissions(taken, fs::perms::all);
  // Only root can give a folder to another user id. For other users the name is simply taken, by a
  // folder open to all.
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
  }
  // This link has the prefix of the real folders, so the clean-up can't go by the name alone.
  const auto planted = tmp_.path() / (own_prefix() + "plant1");
  fs::create_directory_symlink(tmp_.path(), planted);

  auto folder = private_temp_dir();
  ASSERT_TRUE(folder.ok()) << folder.error().value.dump();
  EXPECT_EQ(folder.value().parent_path(), tmp_.path());
  EXPECT_TRUE(folder.value().filename().string().starts_with(own_prefix()));
  EXPECT_NE(folder.value(), taken);
  // lstat doesn't follow links, so a link to a folder would fail the S_ISDIR check.
  struct stat status {};
  ASSERT_EQ(::lstat(folder.value().c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(status.st_uid, ::getuid());
  EXPECT_EQ(private_temp_dir().value(), folder.value()) << "kept for the process";
  EXPECT_TRUE(fs::exists(taken)) << "another account's folder is left alone";
  EXPECT_TRUE(fs::is_symlink(planted));

  // An export still gets its temporary output, in the new folder.
  auto output = velmiran::create_export_temp_file(velmiran::ExportKind::video, ".mp4");
  ASSERT_TRUE(output.ok()) << output.error().value.dump();
  EXPECT_EQ(output.value().path().parent_path(), folder.value());
  EXPECT_TRUE(fs::is_regular_file(output.value().path()));
}

TEST_F(PrivateTempDir, AFolderThatStoppedBeingPrivateGivesWay) {
  const auto first = private_temp_dir().value();
  ::chmod(first.c_str(), 0755);
  // Rights for group and others, 0755 in place of 0700, are enough for the kept folder to be given
  // up.
  const auto second = private_temp_dir();
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second.value(), first);
  fs::remove_all(second.value());
  const auto third = private_temp_dir();
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(fs::is_directory(third.value())) << "a removed folder is made again";
}

// A folder whose process ended (its owner file unlocked) goes when the next one is made; one
// whose owner file is held stays.
TEST_F(PrivateTempDir, FoldersOfEndedProcessesAreRemoved) {
  // The two folders differ only in the lock taken below.
  const auto dead = dead_folder("abcdef");
  const auto live = dead_folder("ghijkl");
  const int held = ::open((live / ".owner").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // flock locks belong to the open file, not to the process, so a second open of .owner finds it
  // held even from this same process.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  ASSERT_TRUE(private_temp_dir().ok());
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live / "velmiran-video-abcdef.mp4"));
  ::close(held);
}

// A process killed in the middle of an export leaves its folder; the next process removes it.
TEST_F(PrivateTempDir, WhatAKilledProcessLeftGoesAtTheNextStart) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto folder = private_temp_dir();
    // _exit leaves without running the exit handlers and test code inherited from the parent.
    if (!folder.ok()) ::_exit(1);
    std::ofstream(folder.value() / "velmiran-video-XYZ123.mp4") << std::string(1 << 20, 'v');
    const auto text = folder.value().string() + "\n";
    // Sent only once the export file is complete, so the newline tells the parent that the child
    // is ready to be killed.
    if (::write(report[1], text.data(), text.size()) < 0) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  // With the write end closed here, a child that ends early gives end of file and an empty text,
  // not an endless wait.
  std::string text;
  char c = 0;
  while (::read(report[0], &c, 1) == 1 && c != '\n') text += c;
  ::close(report[0]);
  ::kill(child, SIGKILL);
  // The child must be gone before the next folder is made: the kernel frees its locks when it
  // closes its files at its end.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_FALSE(text.empty()) << "the child made no folder";
  const fs::path left(text);
  ASSERT_TRUE(fs::exists(left / "velmiran-video-XYZ123.mp4"));

  const auto folder = private_temp_dir();
  ASSERT_TRUE(folder.ok());
  EXPECT_NE(folder.value(), left);
  EXPECT_FALSE(fs::exists(left)) << "the killed process's temporaries were removed";
}

}  // namespace
