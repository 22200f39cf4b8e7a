/*
 * Checks how a project's media, recordings and cached images are copied under a new project id.
 * Each test writes files below the app's data and cache folders, calls duplicate_project_assets,
 * then compares both the returned value and the files on disk. The tests use different project
 * ids, so their folders do not overlap.
 */
#include "projects/asset_duplication.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/app_support.hpp"
#include "support/file_contents.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;

using testing_support::write_file;
const auto read_file = testing_support::file_text;

class AssetDuplication : public testing::Test {
 protected:
  shell::App app_{testing_support::embedded_context(), {}};
  fs::path data() const { return app_.paths().data; }
  fs::path cache() const { return app_.paths().cache; }
};

TEST_F(AssetDuplication, CopiesMediaFoldersAndCaches) {
  write_file(data() / "media/stems/old1/voice.wav", "voice");
  write_file(data() / "media/stems/old1/sub/deep.wav", "deep");
  // Two empty sources with different results: the empty clips folder gives a null clipsDir and no
  // new1 folder, while the empty recordings folder is created for the copy and returned.
  fs::create_directories(data() / "media/clips/old1");
  fs::create_directories(data() / "recordings/old1");
  write_file(cache() / "thumbnails/old1.jpg", "jpeg");
  write_file(cache() / "thumbnails/old1.lock", "");
  write_file(cache() / "thumbnails/old1.gen", "gen");
  write_file(cache() / "thumbnails/frames/old1/f1.jpg", "frame");
  write_file(cache() / "waveforms/old1.voice.waveform", "wave");
  // Already in the copy's folder: replaced when named alike, kept otherwise.
  write_file(data() / "media/stems/new1/voice.wav", "stale");
  write_file(data() / "media/stems/new1/mine.wav", "mine");

  auto copied = velmiran::duplicate_project_assets(app_, "old1", "new1");
  ASSERT_TRUE(copied.ok()) << copied.error().value;
  EXPECT_EQ(velmiran::encode(copied.value()),
            (shell::Json{{"stemsDir", (data() / "media/stems/new1").string()},
                         {"clipsDir", nullptr},
                         {"recordingsDir", (data() / "recordings/new1").string()}}));
  EXPECT_EQ(read_file(data() / "media/stems/new1/voice.wav"), "voice");
  EXPECT_EQ(read_file(data() / "media/stems/new1/sub/deep.wav"), "deep");
  EXPECT_EQ(read_file(data() / "media/stems/new1/mine.wav"), "mine");
  EXPECT_TRUE(fs::is_directory(data() / "recordings/new1"));
  EXPECT_FALSE(fs::exists(data() / "media/clips/new1"));
  EXPECT_EQ(read_file(cache() / "thumbnails/new1.jpg"), "jpeg");
  EXPECT_TRUE(fs::exists(cache() / "thumbnails/new1.lock"));
  // The .jpg, the empty .lock and the frames folder follow the new id; the .gen file is left
  // behind.
  EXPECT_FALSE(fs::exists(cache() / "thumbnails/new1.gen"));
  EXPECT_EQ(read_file(cache() / "thumbnails/frames/new1/f1.jpg"), "frame");
  EXPECT_EQ(read_file(cache() / "waveforms/new1.voice.waveform"), "wave");
  // Only the id in the name changes, so old1.voice.waveform gives new1.voice.waveform and no plain
  // new1.waveform.
  EXPECT_FALSE(fs::exists(cache() / "waveforms/new1.waveform"));
}

TEST_F(AssetDuplication, RefusesBadAndEqualIdsBeforeTouchingAnything) {
  write_file(data() / "media/stems/same/a.wav", "keep me");
  const struct {
    const char* old_id;
    const char* new_id;
    std::string error;
  } cases[] = {
      {"same", "../x", "invalid project_id: ../x"},
      {"same", "", "invalid project_id: "},
      {"a/b", "x", "invalid project_id: a/b"},
      {"same", "same", "Un projet ne peut pas être dupliqué sur lui-même : same"},
  };
  // Either id can be the bad one, and the message names the one refused. Two valid but equal ids
  // are refused by a separate rule.
  for (const auto& c : cases) {
    auto copied = velmiran::duplicate_project_assets(app_, c.old_id, c.new_id);
    ASSERT_FALSE(copied.ok()) << c.new_id;
    EXPECT_EQ(copied.error().value, c.error);
  }
  EXPECT_EQ(read_file(data() / "media/stems/same/a.wav"), "keep me");
  // This is where "../x" would have led: media/stems/../x is media/x.
  EXPECT_FALSE(fs::exists(data() / "media/x"));
  EXPECT_FALSE(fs::exists(data() / "media/clips/same"));
}

TEST_F(AssetDuplication, ALinkIsCopiedAsItsTargetsContent) {
  write_file(data() / "elsewhere/big.wav", "elsewhere");
  write_file(data() / "media/stems/linker/a.wav", "a");
  fs::create_symlink(data() / "elsewhere/big.wav", data() / "media/stems/linker/link.wav");
  auto copied = velmiran::duplicate_project_assets(app_, "linker", "linked");
  ASSERT_TRUE(copied.ok()) << copied.error().value;
  // The content check below would also pass through a link, so this one is needed to prove that a
  // regular copy was made.
  EXPECT_FALSE(fs::is_symlink(data() / "media/stems/linked/link.wav"));
  EXPECT_EQ(read_file(data() / "media/stems/linked/link.wav"), "elsewhere");
}

}  // namespace
