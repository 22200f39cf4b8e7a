/*
 * Checks which ids and file names are accepted, then where an app's folders lie and how its
 * analytics queue is read back. The first two tests run tables of strings through plain functions.
 * The others share a fixture that holds an app with its folders cleared, and a test that needs a
 * queue puts it on disk before asking for the dump.
 */
#include "platform/app_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/app_support.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::temporary_home;

TEST(ValidateId, AcceptsPathComponentsOnly) {
  // A single dot inside an id passes, but two in a row are refused wherever they stand, as in
  // "a..b". The last entry gives its length, 3, because a plain literal would stop at the NUL and
  // become "a", a valid id.
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {"3f2b8c1e-9a4d-4e6f-8b2a-1c3d5e7f9a0b", true},
      {"projet-42", true},
      {"A", true},
      {"a.b", true},
      {"", false},
      {"a/b", false},
      {"/", false},
      {"a\\b", false},
      {"a:b", false},
      {":", false},
      {"..", false},
      {"a..b", false},
      {"...", false},
      {"../x", false},
      {".", false},
      {"\x01", false},
      {"a\x7f", false},
      {"a\nb", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    const auto result = velmiran::validate_id(c.id);
    // Stops the test on a wrong answer, so error() below is read only from a refused id.
    ASSERT_EQ(result.ok(), c.valid) << "'" << c.id << "'";
    if (!c.valid) {
      EXPECT_EQ(result.error().value, "invalid project_id: " + c.id);
    }
  }
}

TEST(PathTexts, SafeFileNamesAndParentTraversal) {
  // The two answers are independent: "/abs" holds no traversal yet is no safe name, and "x..wav"
  // counts as traversal although it has no separator.
  const struct {
    std::string text;
    bool safe_name;
    bool traversal;
  } cases[] = {
      {"take-1.wav", true, false}, {"a.b.c", true, false},
      {".hidden", true, false},    {"", false, false},
      {".", false, false},         {"..", false, true},
      {"x..wav", false, true},     {"../etc/passwd", false, true},
      {"a/b", false, false},       {"/abs", false, false},
      {"a\\b", false, false},      {"C:x", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velmiran::is_safe_file_name(c.text), c.safe_name) << "'" << c.text << "'";
    EXPECT_EQ(velmiran::has_parent_traversal(c.text), c.traversal) << "'" << c.text << "'";
  }
}

class AppFoldersTest : public ::testing::Test {
 protected:
  // The body runs after app_ is built, although app_ is declared further down.
  AppFoldersTest() { testing_support::clear_app_folders(app_); }

  // Creates the data folder first, since an output stream does not create missing parents. The
  // temporary stream closes at the end of its statement, so the bytes are on disk before a dump
  // reads them.
  void write_queue(const std::string& bytes) {
    fs::create_directories(app_.paths().data);
    std::ofstream(app_.paths().data / "analytics-queue.ndjson", std::ios::binary) << bytes;
  }

  shell::App app_{testing_support::embedded_context(), {.windows = false, .browser_bridge = false}};
};

TEST_F(AppFoldersTest, RecordingsFoldersAreNamedNotCreated) {
  ASSERT_EQ(app_.paths().data, temporary_home.root() / "data" / "app.velmiran");
  EXPECT_EQ(velmiran::recordings_root(app_), app_.paths().data / "recordings");

  auto folder = velmiran::project_recordings_dir(app_, "p-1");
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder.value(), app_.paths().data / "recordings" / "p-1");

  const auto refused = velmiran::project_recordings_dir(app_, "c:x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().value, "invalid project_id: c:x");
  // Checked last, so it covers both the accepted and the refused id.
  EXPECT_FALSE(fs::exists(app_.paths().data));
}

TEST_F(AppFoldersTest, AnalyticsQueueIsEmptyOnAFreshInstallation) {
  auto queue = velmiran::dump_analytics_queue(app_);
  ASSERT_TRUE(queue.ok()) << queue.error().value;
  EXPECT_EQ(queue.value(), "");
}

TEST_F(AppFoldersTest, AnalyticsQueueIsAnsweredWhole) {
  const std::string lines =
      "{\"event\":\"ouverture\",\"n\":1}\n{\"event\":\"fermeture\",\"titre\":\"Démo\"}\n";
  write_queue(lines);
  auto queue = velmiran::dump_analytics_queue(app_);
  ASSERT_TRUE(queue.ok()) << queue.error().value;
  EXPECT_EQ(queue.value(), lines);
}

TEST_F(AppFoldersTest, AnalyticsQueueThatIsNotUtf8IsAnError) {
  // The bytes 0xff and 0xfe never occur in valid UTF-8.
  write_queue("{\"event\":\"x\xff\xfe\"}\n");
  const auto queue = velmiran::dump_analytics_queue(app_);
  ASSERT_FALSE(queue.ok());
  EXPECT_TRUE(queue.error().value.is_string());
}

// A queue path that exists but cannot be read is a read error, not an empty queue.
TEST_F(AppFoldersTest, UnreadableAnalyticsQueueIsAnError) {
  // A folder cannot be read as a file even by root, whom permission bits would not stop.
  fs::create_directories(app_.paths().data / "analytics-queue.ndjson");
  const auto queue = velmiran::dump_analytics_queue(app_);
  EXPECT_FALSE(queue.ok()) << "a folder in place of the queue file was answered as a queue";
}

}  // namespace
