// Opening a user's file for reading, and replacing a file whole through a temporary of its own.

#include "shell/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/file_contents.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::temporary_home;

const auto content_of = testing_support::file_text;

// Hidden names are included, which is how the tests notice a temporary left behind. A set makes
// comparisons independent of the order of the folder.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(UserFiles, OnlyRegularFilesWithinTheirBoundAreOpened) {
  const auto work = temporary_home.fresh_folder("user-files");
  // The unnamed stream is destroyed at the end of the statement, so the text is written out before
  // the file is opened again.
  std::ofstream(work / "text.txt") << "twelve bytes";
  // Nothing ever opens this FIFO for writing, so an ordinary blocking open for reading would hang
  // the test.
  ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0600), 0);
  fs::create_symlink(work / "fifo", work / "link-to-fifo");
  fs::create_symlink(work / "text.txt", work / "link-to-text");
  // The bound is inclusive: the file of twelve bytes opens with a bound of 12 and is refused as
  // too large with 11. Links are followed, so what counts is the kind of file they lead to.
  const struct {
    const char* label;
    fs::path path;
    std::uint64_t bound;
    std::error_code error;
  } cases[] = {
      {"a regular file", work / "text.txt", 12, {}},
      {"a link to a regular file", work / "link-to-text", shell::any_size, {}},
      {"a file above its bound", work / "text.txt", 11,
       std::make_error_code(std::errc::file_too_large)},
      // Neither may block the open nor feed the reader without end.
      {"a FIFO without a writer", work / "fifo", shell::any_size, shell::not_regular_file_error()},
      {"a link to a FIFO", work / "link-to-fifo", shell::any_size, shell::not_regular_file_error()},
      {"a device", "/dev/zero", shell::any_size, shell::not_regular_file_error()},
      {"a folder", work, shell::any_size, std::make_error_code(std::errc::is_a_directory)},
      {"a missing file", work / "missing", shell::any_size,
       std::make_error_code(std::errc::no_such_file_or_directory)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code error;
    const auto opened = shell::open_regular_file(c.path, c.bound, error);
    EXPECT_EQ(error, c.error) << error.message();
    // A descriptor is held exactly when no error is reported.
    EXPECT_EQ(static_cast<bool>(opened.fd), !c.error);
    if (!c.error) {
      EXPECT_EQ(opened.size, 12u);
    }

    // Here the error comes before the bound, the reverse of open_regular_file. A refused file
    // gives empty content along with the same error.
    const auto content = shell::read_regular_file(c.path, error, c.bound);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(content, c.error ? "" : "twelve bytes");
  }
}

TEST(ReplacementFiles, EachWriterHasItsOwnTemporaryAndOnlyCompleteFilesArrive) {
  const auto work = temporary_home.fresh_folder("replacement");
  const auto target = work / "projet.zezera";
  std::ofstream(target) << "old";
  {
    // Both writers are alive on one target at the same time, and neither start may fail because of
    // the other.
    shell::ReplacementFile first(target);
    shell::ReplacementFile second(target);
    ASSERT_FALSE(first.error());
    ASSERT_FALSE(second.error());
    EXPECT_NE(first.temporary_path(), second.temporary_path());
    // Lying in the target's own folder keeps the temporary on the same file system, which a rename
    // needs.
    EXPECT_EQ(first.temporary_path().parent_path(), work);
    EXPECT_TRUE(first.temporary_path().filename().string().starts_with(".projet.zezera."));
    // A true result stands for an error here and for commit, so EXPECT_FALSE means that the write
    // succeeded.
    EXPECT_FALSE(first.write_all("first, abandoned"));
    EXPECT_FALSE(second.write_all("second"));
    // Whole content has been written twice by now, yet the target changes only at commit.
    EXPECT_EQ(content_of(target), "old");
    EXPECT_FALSE(second.commit());
    EXPECT_EQ(content_of(target), "second");
  }
  // The abandoned one is gone with its writer.
  EXPECT_EQ(names_in(work), std::set<std::string>{"projet.zezera"});
}

TEST(ReplacementFiles, LeftoversOfDeadWritersGoWhenTheNextWriterStarts) {
  const auto work = temporary_home.fresh_folder("replacement-leftovers");
  const auto target = work / "film.zezerapkg";
  // A writer killed halfway leaves its temporary file unlocked, with content.
  const auto dead = work / ".film.zezerapkg.0badc0de.tmp";
  std::ofstream(dead) << "half an archive";
  // Files that only look alike stay: another target's, and names the writers never make.
  const std::set<std::string> unrelated = {".autre.zezerapkg.0badc0de.tmp",
                                           ".film.zezerapkg.NOTHEX00.tmp", "film.zezerapkg.part"};
  for (const auto& name : unrelated) std::ofstream(work / name) << "keep";

  shell::ReplacementFile live(target);
  ASSERT_FALSE(live.error());
  ASSERT_FALSE(live.write_all("being written"));
  // The leftover is already gone although live has not committed, so the sweep does not wait for
  // the end of a write.
  EXPECT_FALSE(fs::exists(dead));

  // A live writer's file stays while another writer of the same target starts and ends.
  {
    // Leaves its scope without a commit, so its own temporary goes too; the final list of names
    // would show it otherwise.
    shell::ReplacementFile next(target);
    ASSERT_FALSE(next.error());
    EXPECT_TRUE(fs::exists(live.temporary_path()));
  }
  // The same sweep called directly must also spare live, whose name fits the pattern but whose
  // writer is still at work.
  shell::remove_stale_replacements(target);
  EXPECT_TRUE(fs::exists(live.temporary_path()));
  ASSERT_FALSE(live.commit());
  EXPECT_EQ(content_of(target), "being written");
  auto expected = unrelated;
  expected.insert("film.zezerapkg");
  EXPECT_EQ(names_in(work), expected);
}

// At start the program's folders lose what writers killed in the middle of a file left, at any
// depth it walks; live writers' files and look-alikes stay.
TEST(ReplacementFiles, AbandonedTemporariesUnderAFolderGo) {
  const auto data = temporary_home.fresh_folder("replacement-sweep");
  const std::vector<fs::path> dead = {
      data / ".projects.db.0badc0de.tmp",
      data / "media" / "stems" / "p1" / ".voix.wav.12345678.tmp",
      data / "recordings" / "p1" / ".take-1.wav.abcdef01.tmp",
  };
  for (const auto& file : dead) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "half a file";
  }
  // Five folders down, beyond the limit of 4 passed below; the deepest of the dead files lies
  // three folders down.
  const auto too_deep = data / "a" / "b" / "c" / "d" / "e" / ".x.wav.0badc0de.tmp";
  fs::create_directories(too_deep.parent_path());
  std::ofstream(too_deep) << "beyond the walk";
  // Each name misses the pattern in one way: no temporary form at all, another ending, digits that
  // are not hexadecimal, or an empty target name. The recordings folder exists by now because the
  // loop over dead created it.
  const std::vector<fs::path> kept = {data / "recordings" / "p1" / "take-1.wav",
                                      data / ".notes.0badc0de.txt", data / ".x.NOTHEX00.tmp",
                                      data / "..0badc0de.tmp"};
  for (const auto& file : kept) std::ofstream(file) << "keep";
  shell::ReplacementFile live(data / "media" / "stems" / "p1" / "mix.wav");
  ASSERT_FALSE(live.error());
  ASSERT_FALSE(live.write_all("being written"));

  // The result counts the files removed, three here; live's temporary is neither removed nor
  // counted.
  EXPECT_EQ(shell::remove_abandoned_replacements_under(data, 4), dead.size());
  for (const auto& file : dead) EXPECT_FALSE(fs::exists(file)) << file;
  for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(too_deep));
  EXPECT_TRUE(fs::exists(live.temporary_path()));
}

TEST(LockedFiles, AppearLockedAndNeverTakeAName) {
  const auto work = temporary_home.fresh_folder("locked-files");
  std::error_code error;
  const auto held = shell::create_locked_file(work / "mark", error);
  ASSERT_TRUE(held) << error.message();
  // A second open is needed to test the lock: flock belongs to the open file, so a duplicate of
  // the held descriptor would share the lock and not meet it. LOCK_NB makes a refusal return at
  // once.
  const shell::UniqueFd other(::open((work / "mark").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(other);
  EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0) << "found under its name already locked";
  EXPECT_FALSE(shell::create_locked_file(work / "mark", error));
  EXPECT_EQ(error, std::errc::file_exists);
  // Neither the creation that succeeded nor the one that failed leaves a helper file behind.
  EXPECT_EQ(names_in(work), std::set<std::string>{"mark"});
}

TEST(ReplacementFiles, ALongNameKeepsItsTemporaryWithinTheSystemLimit) {
  const auto work = temporary_home.fresh_folder("replacement-long");
  // The name has 254 bytes, just within the usual limit of 255. The two dots, eight digits and
  // .tmp of a temporary would add 14 and make 268, so the name has to be shortened for it.
  const auto target = work / (std::string(250, 'n') + ".wav");
  shell::ReplacementFile file(target);
  ASSERT_FALSE(file.error()) << file.error().message();
  ASSERT_FALSE(file.write_all("x"));
  ASSERT_FALSE(file.commit());
  EXPECT_EQ(content_of(target), "x");
}

}  // namespace
