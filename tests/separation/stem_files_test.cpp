/*
 * Checks how stem files and temporary separation audio are named, deleted, exported and swept,
 * using real files in the app's data and cache folders. The name rules are tested on plain
 * strings; the other tests share a fixture that clears the app folders first. Each of those plants
 * files, calls the function under test, and then compares both the returned value and what is left
 * on disk. Where a deletion is refused, the file must also still be there afterwards.
 */
#include "separation/stem_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/app_paths.hpp"
#include "separation/stem_id.hpp"
#include "support/app_support.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Parent folders are made first, since opening a stream does not create them. An existing file is
// overwritten.
void write_file(const fs::path& file, const std::string& text = "RIFF") {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class StemFiles : public ::testing::Test {
 protected:
  // The sweep tests compare exact counts, and one of them starts with no stems folder at all, so
  // nothing may remain from an earlier test.
  void SetUp() override { testing_support::clear_app_folders(app_); }
  fs::path stems(const std::string& project) const {
    return app_.paths().data / "media" / "stems" / project;
  }
  fs::path cache() const { return app_.paths().cache / "separation"; }

  shell::App app_{testing_support::embedded_context(), {}};
};

TEST(StemNames, StemIdsAndFileNames) {
  const struct {
    const char* name;
    bool id_ok;
    bool file_ok;
  } cases[] = {
      {"0192f0a4-7b1c-7d2e-9f00-1a2b3c4d5e6f", true, false},
      {"0192f0a4-7b1c-7d2e-9f00-1a2b3c4d5e6f.wav", true, true},
      {".wav", true, true},
      {"", false, false},
      {"a/b.wav", false, false},
      {"a\\b.wav", false, false},
      {"C:stem.wav", false, false},  // a drive on other systems: ids are UUIDs, never colons
      {"a..b.wav", false, false},
      {"..x.wav", false, false},
      {"x.WAV", true, false},
      {"x.wav.tmp", true, false},
      {"wav", true, false},
  };
  // Every accepted file name is also an accepted id, but not the reverse: a file name must in
  // addition end in lower-case ".wav". So "x.wav.tmp" passes as an id and fails as a file name.
  for (const auto& c : cases) {
    const auto id = velmiran::validate_stem_id(c.name);
    EXPECT_EQ(id.ok(), c.id_ok) << c.name;
    if (!id.ok()) {
      EXPECT_EQ(id.error().value, std::string("invalid stem_id: ") + c.name);
    }
    const auto file = velmiran::validate_stem_file_name(c.name);
    EXPECT_EQ(file.ok(), c.file_ok) << c.name;
    if (!file.ok()) {
      EXPECT_EQ(file.error().value, std::string("invalid stem file name: ") + c.name);
    }
  }
}

TEST_F(StemFiles, DeleteChecksIdsInOrderAndNeverLeavesTheFolder) {
  // Both ids are bad here, and the project id is the one reported.
  EXPECT_EQ(velmiran::delete_stem_file(app_, "p:1", "a/b").error().value,
            "invalid project_id: p:1");
  EXPECT_EQ(velmiran::delete_stem_file(app_, "p1", "a/b").error().value, "invalid stem_id: a/b");
  EXPECT_TRUE(fs::is_directory(stems("p1")));  // the folder comes before the stem id
  // Deleting a stem that does not exist succeeds, so a repeated delete is harmless.
  EXPECT_TRUE(velmiran::delete_stem_file(app_, "p1", "missing").ok());

  write_file(stems("p1") / "s1.wav");
  EXPECT_TRUE(velmiran::delete_stem_file(app_, "p1", "s1").ok());
  EXPECT_FALSE(fs::exists(stems("p1") / "s1.wav"));

  const auto outside = app_.paths().data / "precious.wav";
  write_file(outside);
  // The link's own path lies inside the project folder, but its target does not. The refusal must
  // leave both the link and the target in place.
  fs::create_symlink(outside, stems("p1") / "link.wav");
  EXPECT_EQ(velmiran::delete_stem_file(app_, "p1", "link").error().value,
            "refused to delete outside project stems dir");
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_symlink(stems("p1") / "link.wav"));
}

TEST_F(StemFiles, ExportReplacesTheDestinationWhole) {
  write_file(stems("p1") / "s1.wav", "new stem");
  const auto destination = app_.paths().data / "out" / "Film - Voix.wav";
  write_file(destination, "old");
  ASSERT_TRUE(velmiran::export_stem_file(app_, "p1", "s1.wav", destination.string()).ok());
  std::ifstream in(destination);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new stem");
  // No ".part" file may remain beside the destination after a successful export.
  EXPECT_FALSE(fs::exists(destination.string() + ".part"));

  EXPECT_EQ(velmiran::export_stem_file(app_, "p1", "s2.wav", destination.string()).error().value,
            "stem file not found: s2.wav");
  // The name is checked before the disk: "s1.WAV" is reported as invalid, not as missing like the
  // well-formed "s2.wav".
  EXPECT_EQ(velmiran::export_stem_file(app_, "p1", "s1.WAV", destination.string()).error().value,
            "invalid stem file name: s1.WAV");
  // The parent folder "none" does not exist and export does not create it, so the copy fails. Only
  // the start of the message is compared.
  const auto error = velmiran::export_stem_file(app_, "p1", "s1.wav",
                                                (app_.paths().data / "none" / "x.wav").string());
  ASSERT_FALSE(error.ok());
  EXPECT_TRUE(error.error().value.get<std::string>().starts_with("copy: "));
}

TEST_F(StemFiles, OrphanStemFoldersGoLinksAndFilesStay) {
  EXPECT_EQ(velmiran::cleanup_stem_orphans(app_, {"keep"}).value(), 0U);  // no stems root yet
  write_file(stems("keep") / "a.wav");
  // Differs from the kept id only in case, so it is an orphan: ids are matched exactly.
  write_file(stems("Keep") / "a.wav");
  write_file(stems("gone") / "a.wav");
  write_file(app_.paths().data / "media" / "stems" / "loose.wav");
  const auto elsewhere = app_.paths().data / "elsewhere";
  write_file(elsewhere / "a.wav");
  fs::create_directory_symlink(elsewhere, app_.paths().data / "media" / "stems" / "linked");

  // An empty list of projects to keep removes nothing, rather than treating every folder as an
  // orphan.
  EXPECT_EQ(velmiran::cleanup_stem_orphans(app_, {}).value(), 0U);
  EXPECT_TRUE(fs::exists(stems("gone")));
  // The two are "Keep" and "gone". The loose file and the linked folder are neither counted nor
  // removed, and the link's target keeps its contents.
  EXPECT_EQ(velmiran::cleanup_stem_orphans(app_, {"keep"}).value(), 2U);
  EXPECT_TRUE(fs::exists(stems("keep") / "a.wav"));
  EXPECT_FALSE(fs::exists(stems("Keep")));
  EXPECT_FALSE(fs::exists(stems("gone")));
  EXPECT_TRUE(fs::exists(app_.paths().data / "media" / "stems" / "loose.wav"));
  EXPECT_TRUE(fs::exists(elsewhere / "a.wav"));
}

TEST_F(StemFiles, SeparationCacheSweepKeepsADay) {
  // A day is 86,400 seconds: 86,401 is just past it and 86,000 falls 400 short. An age of -3600
  // puts the file an hour in the future, which must count as young.
  const auto now = fs::file_time_type::clock::now();
  const struct {
    const char* name;
    fs::file_time_type::duration age;
    bool deleted;
  } cases[] = {
      {"old.wav", 86'401s, true}, {"young.wav", 86'000s, false}, {"future.wav", -3600s, false}};
  for (const auto& c : cases) {
    write_file(cache() / c.name);
    // Set after the write, which would otherwise reset the time to the present.
    fs::last_write_time(cache() / c.name, now - c.age);
  }
  fs::create_directories(cache() / "old-folder");
  fs::last_write_time(cache() / "old-folder", now - 90'000s);
  // One for old.wav and one for old-folder.
  EXPECT_EQ(velmiran::cleanup_separation_cache_orphans(app_).value(), 2U);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(cache() / c.name), !c.deleted) << c.name;
  EXPECT_TRUE(fs::is_directory(cache() / "old-folder"));  // counted, not removed
}

TEST_F(StemFiles, TemporaryAudioIsDeletedOnlyInsideTheCache) {
  // A missing file counts as deleted even when its path lies outside the cache; the refusals below
  // concern files that exist.
  EXPECT_TRUE(velmiran::delete_temp_separation_audio(app_, "/nowhere/x.wav").ok());
  write_file(cache() / "a.wav");
  EXPECT_TRUE(velmiran::delete_temp_separation_audio(app_, (cache() / "a.wav").string()).ok());
  EXPECT_FALSE(fs::exists(cache() / "a.wav"));

  // The folder name begins with "separation", so a plain text prefix test would wrongly take it
  // for the cache.
  const auto sibling = app_.paths().cache / "separation-old" / "x.wav";
  write_file(sibling);
  // This path starts with the cache folder as text but leads to the sibling once ".." is resolved.
  // The error repeats the path as it was given.
  const auto climbing = (cache() / ".." / "separation-old" / "x.wav").string();
  for (const auto& path : {sibling.string(), climbing}) {
    EXPECT_EQ(velmiran::delete_temp_separation_audio(app_, path).error().value,
              "refused to delete outside cache: " + path);
  }
  EXPECT_TRUE(fs::exists(sibling));
  // The cache folder itself is not refused as outside; the deletion fails instead, and the folder
  // stays.
  const auto folder = velmiran::delete_temp_separation_audio(app_, cache().string());
  ASSERT_FALSE(folder.ok());
  EXPECT_TRUE(folder.error().value.get<std::string>().starts_with("delete: "));
  EXPECT_TRUE(fs::is_directory(cache()));
}

}  // namespace
