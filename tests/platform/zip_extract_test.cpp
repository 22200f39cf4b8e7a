/*
 * Checks that an archive is unpacked inside its destination only, with limited modes, progress
 * reports and errors in French. Each test writes an archive through a python script, calls
 * extract() of the fixture, then looks at the files on disk, the error or the reports gathered in
 * calls_. Archive, destination and the files that must stay untouched share one folder, fresh for
 * each test. Failures are produced for real, by damaged bytes, files in the way or a file size
 * limit.
 */
#include "platform/zip_extract.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_process.hpp"
#include "shell/json.hpp"
#include "support/log_test_support.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

struct Entry {
  std::string name;  // a name ending with "/" is a folder
  std::string data;
  // Permission bits only; the script adds the file or folder type from the name.
  unsigned mode = 0644;
};

// Writes the archive with python's zipfile, which stores any name as given (even unsafe ones).
void make_zip(const fs::path& archive, const std::vector<Entry>& entries) {
  auto list = shell::Json::array();
  for (const auto& entry : entries) {
    list.push_back({{"name", entry.name}, {"data", entry.data}, {"mode", entry.mode}});
  }
  // ZIP keeps the Unix mode in the upper 16 bits of external_attr: a file with 0644 is stored as
  // 0100644 << 16.
  constexpr const char* script = R"(
import json, stat, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    for entry in json.load(open(sys.argv[2])):
        info = zipfile.ZipInfo(entry["name"])
        kind = stat.S_IFDIR if entry["name"].endswith("/") else stat.S_IFREG
        info.external_attr = (kind | entry["mode"]) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(info, entry["data"])
)";
  const auto description = archive.string() + ".json";  // larger than one argument may be
  std::ofstream(description) << list.dump();
  std::string error;
  const auto run = velmiran::platform::run_to_end(
      {"/usr/bin/python3", "-c", script, archive.string(), description}, std::chrono::seconds(30),
      error);
  // Removed before the check, because a failed ASSERT returns at once. It returns from this helper
  // only, not from the test that called it.
  fs::remove(description);
  ASSERT_EQ(run.exit.code, 0) << error << run.stderr_text;
}

// A missing file reads as empty text, so comparing with text that isn't empty also proves that the
// file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned mode_of(const fs::path& path) {
  // Zeroed so that a path stat can't reach gives mode 0. The mask 07777 keeps the setuid and
  // setgid bits, which the mode test must see gone.
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Every name below `folder`, relative, sorted.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(item.path(), folder).string());
  }
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

class ExtractZip : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing_support::temporary_home.fresh_folder("zip-extract");
    archive_ = root_ / "archive.zip";
    // Only a path: extraction makes this folder itself unless the test did so before.
    destination_ = root_ / "out";
  }

  velmiran::Result<velmiran::Nothing> extract() {
    return velmiran::extract_zip(
        archive_, destination_,
        [this](std::uint64_t done, std::uint64_t total) { calls_.emplace_back(done, total); });
  }

  fs::path root_;
  fs::path archive_;
  fs::path destination_;
  // Reports as (bytes done, total), in the order they came. extract() adds to them without
  // clearing.
  Calls calls_;
};

TEST_F(ExtractZip, KeepsRunBitsButNeverSetuidSetgidOrWriteForOthers) {
  make_zip(archive_, {{"bin/tool", "#!/bin/sh\n", 04755},
                      {"bin/group-tool", "x", 02775},
                      {"notes.txt", "notes", 0644},
                      {"open-to-all", "y", 0777},
                      {"private", "z", 0600}});
  // Each expected mode is the stored one with only the bits of 0755 left: 02775 becomes 0755,
  // losing setgid and the group's write bit, while 0600 stays 0600 because nothing is added.
  ASSERT_TRUE(extract().ok());
  EXPECT_EQ(mode_of(destination_ / "bin/tool"), 0755u);
  EXPECT_EQ(mode_of(destination_ / "bin/group-tool"), 0755u);
  EXPECT_EQ(mode_of(destination_ / "notes.txt"), 0644u);
  EXPECT_EQ(mode_of(destination_ / "open-to-all"), 0755u);
  EXPECT_EQ(mode_of(destination_ / "private"), 0600u);
  EXPECT_EQ(read_file(destination_ / "bin/tool"), "#!/bin/sh\n");
  // No temporary file is left beside the entries.
  EXPECT_EQ(listing(destination_),
            (std::vector<std::string>{"bin", "bin/group-tool", "bin/tool", "notes.txt",
                                      "open-to-all", "private"}));
}

TEST_F(ExtractZip, RefusesNamesThatLeaveTheDestinationAndKeepsWhatCameBefore) {
  // The ZIP reader hands names written with "\" over with "/".
  const std::pair<std::string, std::string> cases[] = {
      {"../x", "../x"}, {"a/../x", "a/../x"}, {"a\\..\\x", "a/../x"},
      {"/x", "/x"},     {"\\x", "/x"},        {"C:x", "C:x"},
      {"", ""},         {"..", ".."}};
  for (const auto& [name, read_as] : cases) {
    SCOPED_TRACE("name \"" + name + "\"");
    // Everything goes at each round, so a first.txt of the round before can't satisfy the checks.
    fs::remove_all(root_);
    fs::create_directories(root_);
    // The bad name stands between two good ones: the first file shows that earlier work is kept,
    // the last that extraction stops at the refusal.
    make_zip(archive_, {{"first.txt", "kept"}, {name, "escaped"}, {"after.txt", "never"}});
    const auto result = extract();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().value,
              "L'archive contient un chemin qui sortirait du dossier de destination : " + read_as);
    EXPECT_EQ(read_file(destination_ / "first.txt"), "kept");
    EXPECT_FALSE(fs::exists(destination_ / "after.txt"));
    // Where "../x" would land, seen from the destination. The next check is for "/x": joining an
    // absolute path with fs::path drops the folder on its left.
    EXPECT_FALSE(fs::exists(root_ / "x"));
    EXPECT_FALSE(fs::exists("/x"));
  }
}

TEST_F(ExtractZip, AcceptsDotsThatAreNotAParentStep) {
  // Only a component that is exactly ".." steps up; "...", "..b" and "d.." are ordinary names. A
  // single "." vanishes, so "./f" becomes "f".
  make_zip(archive_, {{".../a", "1"}, {"..b/c", "2"}, {"d../e", "3"}, {"./f", "4"}});
  ASSERT_TRUE(extract().ok());
  EXPECT_EQ(read_file(destination_ / ".../a"), "1");
  EXPECT_EQ(read_file(destination_ / "..b/c"), "2");
  EXPECT_EQ(read_file(destination_ / "d../e"), "3");
  EXPECT_EQ(read_file(destination_ / "f"), "4");
}

TEST_F(ExtractZip, FoldersOnlyMakeFoldersAndReportNothingButTheEnd) {
  // The script stores the last name as a regular file, since it doesn't end with "/". It becomes a
  // folder because the reader turns "\" into "/".
  make_zip(archive_, {{"a/", "", 0755}, {"a/b/", "", 0755}, {"c\\", "", 0755}});
  ASSERT_TRUE(extract().ok());
  EXPECT_TRUE(fs::is_directory(destination_ / "a/b"));
  EXPECT_TRUE(fs::is_directory(destination_ / "c"));
  // Folders count no bytes, which leaves just the closing report with a total of 0.
  EXPECT_EQ(calls_, (Calls{{0, 0}}));
}

TEST_F(ExtractZip, MakesMissingParentsAndOverwritesExistingFiles) {
  fs::create_directories(destination_);
  // Longer than the new text on purpose: without truncation the file would read "new content".
  std::ofstream(destination_ / "x.txt") << "old content";
  // The archive has no entries for a, a/b or w, so these folders must come from the file names.
  make_zip(archive_, {{"a/b/c.txt", "deep"}, {"x.txt", "new"}, {"w\\v.txt", "back"}});
  ASSERT_TRUE(extract().ok());
  EXPECT_EQ(read_file(destination_ / "a/b/c.txt"), "deep");
  EXPECT_EQ(read_file(destination_ / "x.txt"), "new");
  EXPECT_EQ(read_file(destination_ / "w/v.txt"), "back");
}

TEST_F(ExtractZip, ReplacesASymlinkAtTheTargetInsteadOfWritingThroughIt) {
  // Lies outside the destination. Opening the link for writing would follow it and change this
  // file.
  const auto outside = root_ / "outside.txt";
  std::ofstream(outside) << "untouched";
  fs::create_directories(destination_);
  fs::create_symlink(outside, destination_ / "link");
  make_zip(archive_, {{"link", "inside"}});
  ASSERT_TRUE(extract().ok());
  EXPECT_FALSE(fs::is_symlink(destination_ / "link"));
  EXPECT_EQ(read_file(destination_ / "link"), "inside");
  EXPECT_EQ(read_file(outside), "untouched");
}

TEST_F(ExtractZip, ReportsBytesWrittenAgainstTheTotalOfTheFiles) {
  std::string big(2'500'000, ' ');
  // Each byte is 15 letters after the one before (7919 % 26), a pattern that repeats every 26
  // bytes. 1 MiB isn't a multiple of 26, so a block of that size lost or swapped would change the
  // text.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7919) % 26);
  make_zip(archive_, {{"dir/", "", 0755}, {"big.bin", big}, {"small.txt", "0123456789"}});
  ASSERT_TRUE(extract().ok());
  // 2,500,010 bytes: the folder adds nothing and small.txt adds 10.
  const std::uint64_t total = big.size() + 10;
  // Steps of at most 1 MiB need three reports for this total, and the closing one repeats it.
  ASSERT_GE(calls_.size(), 4u);
  std::uint64_t previous = 0;
  for (const auto& [done, reported_total] : calls_) {
    EXPECT_EQ(reported_total, total);
    EXPECT_GE(done, previous);
    EXPECT_LE(done - previous, 1024u * 1024u);
    previous = done;
  }
  EXPECT_EQ(calls_.back(), (std::pair<std::uint64_t, std::uint64_t>{total, total}));
  EXPECT_EQ(calls_[calls_.size() - 2], calls_.back()) << "the last file ends at the total";
  EXPECT_EQ(read_file(destination_ / "big.bin"), big);
}

// A file size limit makes writes fail as a full disk would, with the system's own error.
class FileSizeLimit {
 public:
  // The limit holds for the whole process, so the object should live no longer than the call it is
  // meant for.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    // Passing the limit sends SIGXFSZ, which ends the process by default. Once ignored, the write
    // fails with EFBIG instead.
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous_;
    // Only the soft limit is lowered: a process without privileges couldn't raise the hard one
    // again.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit goes back first, so the signal is still ignored for as long as the low limit holds.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_signal_);
  }
  // A copy would put the old limit and handler back a second time.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_signal_)(int) = SIG_DFL;
};

// Archive bytes with one byte of the first entry's data flipped.
void damage_first_entry(const fs::path& archive, std::size_t name_length) {
  auto bytes = read_file(archive);
  // A local header has 30 fixed bytes followed by the name, so for "a.txt" this is byte 30 + 5 + 8
  // = 43. XOR with a value other than zero always changes it.
  bytes[30 + name_length + 8] ^= 0x5a;  // past the local header and the data's first bytes
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
}

// The same text at every run, from a fixed start. Having no short pattern, it stays large when
// compressed.
std::string pseudo_random_text(std::size_t size) {
  std::string text(size, ' ');
  std::uint32_t state = 12345;
  for (auto& c : text) {
    // Unsigned arithmetic wraps at 32 bits, as the generator needs. The letter comes from the
    // upper half because the low bits repeat after few steps.
    state = state * 1103515245 + 12345;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  return text;
}

// What the user reads when an archive cannot be unpacked: a French reason naming what went
// wrong, never the reader's or the system's English.
TEST_F(ExtractZip, FailuresTellTheUserWhatWentWrongInFrench) {
  const auto fifo = root_ / "fifo.zip";
  // A plain open of a FIFO for reading waits for a writer, and there is none here, so this case
  // also shows that extraction doesn't hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto text = pseudo_random_text(300'000);
  const struct {
    const char* label;
    // Called in the loop once the destination has been cleared, not when the table is built.
    std::function<void()> prepare;
    fs::path archive;
    std::string error;
    std::string logged;  // how the English detail for the log begins
  } cases[] = {
      {"a missing archive", [] {}, root_ / "missing.zip",
       "Impossible d'ouvrir l'archive " + (root_ / "missing.zip").string() +
           " : Fichier ou dossier introuvable",
       "[zip] open zip: No such file or directory"},
      {"a FIFO", [] {}, fifo,
       "Impossible d'ouvrir l'archive " + fifo.string() +
           " : Ce n'est pas un fichier ordinaire (tube, périphérique ou socket)",
       "[zip] open zip: "},
      {"not an archive", [this] { std::ofstream(archive_) << "this is not a zip archive"; },
       archive_, "L'archive est endommagée ou n'est pas une archive ZIP : " + archive_.string(),
       "[zip] read zip archive: "},
      {"damaged data",
       [&] {
         make_zip(archive_, {{"a.txt", text}});
         damage_first_entry(archive_, 5);
       },
       archive_, "L'archive est endommagée : le fichier a.txt qu'elle contient est illisible",
       "[zip] read a.txt: "},
      {"a file where a folder goes",
       [&] {
         make_zip(archive_, {{"a/b.txt", "x"}});
         // The file named a takes the place of the folder that a/b.txt needs.
         fs::create_directories(destination_);
         std::ofstream(destination_ / "a") << "in the way";
       },
       archive_,
       "Impossible de créer le dossier " + (destination_ / "a").string() +
           " : Un élément du chemin n'est pas un dossier",
       "[zip] mkdir parent " + (destination_ / "a").string() + ": Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(destination_);
    c.prepare();
    // Set after prepare(), which writes its archive at the usual path.
    archive_ = c.archive;
    // Made just before extract(), as the check below looks at how the captured text begins.
    const log_test::CapturedLog log;
    const auto result = extract();
    // Put back before the checks, so the next prepare() writes to the usual path again.
    archive_ = root_ / "archive.zip";
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().value, c.error);
    EXPECT_TRUE(log.messages("velmiran::zip").starts_with(c.logged))
        << log.messages("velmiran::zip");
  }
}

TEST_F(ExtractZip, AWriteTheSystemRefusesIsToldInFrench) {
  make_zip(archive_, {{"big.bin", pseudo_random_text(200'000)}});
  // The archive is already written, and the limit ends with the lambda, so it covers the
  // extraction alone. At 64 KiB it stops the 200,000-byte file partway.
  const auto result = [this] {
    const FileSizeLimit limit(64 * 1024);
    return extract();
  }();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().value, "Impossible d'écrire le fichier " +
                                      (destination_ / "big.bin").string() +
                                      " : Fichier trop volumineux");
}

}  // namespace
