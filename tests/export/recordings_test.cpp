/*
 * Sends the commands that delete recordings through an app and checks what is left on disk. Each
 * test lays out project folders with take_folder, sends a command with call, then compares the
 * answer and the names given by left. The constructor clears the app's folders before each test,
 * and the recordings root appears only once a test makes something in it.
 */
#include "export/recordings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "commands/dispatcher.hpp"
#include "support/app_support.hpp"
#include "support/log_test_support.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing_support::SentInvoke;

constexpr const char* empty_list_warning =
    "[dubbing] cleanup_recordings_orphans: empty keep-list — refusing to delete any recordings";

class RecordingsFolders : public ::testing::Test {
 protected:
  RecordingsFolders() { testing_support::clear_app_folders(app_); }

  // A command that gives no answer becomes a failed one, so the tests need not handle an empty
  // optional.
  testing_support::Answer call(const std::string& command, Json args) {
    SentInvoke sent(app_, command, std::move(args));
    EXPECT_TRUE(sent.handled());
    return sent.wait().value_or(testing_support::Answer{false, "no answer"});
  }

  fs::path root() const { return app_.paths().data / "recordings"; }

  // A project folder holding one take.
  void take_folder(const std::string& name) {
    fs::create_directories(root() / name);
    std::ofstream(root() / name / "take.wav") << "RIFF";
  }

  // The iterator throws when the root does not exist, so call this after a take_folder.
  std::set<std::string> left() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root())) names.insert(entry.path().filename());
    return names;
  }

  shell::App app_{testing_support::embedded_context(), {}};
};

TEST_F(RecordingsFolders, OrphansGoAndKeptProjectsLinksAndFilesStay) {
  for (const auto* name : {"p1", "p2", "P1"}) take_folder(name);
  std::ofstream(root() / "stray.wav") << "RIFF";
  // A link to a folder elsewhere is never followed, whatever it is called.
  const auto outside = app_.paths().data / "elsewhere";
  fs::create_directories(outside);
  std::ofstream(outside / "precious.wav") << "RIFF";
  fs::create_directory_symlink(outside, root() / "p3");

  // The repeated p1 must not matter. The answer 2 stands for p2 and P1, since ids are compared
  // with their case; the link p3 is neither kept by name nor counted.
  const auto answer = call("cleanup_recordings_orphans", {{"keepProjectIds", {"p1", "p1"}}});
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, 2);
  EXPECT_EQ(left(), (std::set<std::string>{"p1", "p3", "stray.wav"}));
  EXPECT_TRUE(fs::exists(root() / "p1" / "take.wav"));
  EXPECT_TRUE(fs::exists(outside / "precious.wav"));
}

TEST_F(RecordingsFolders, AnEmptyKeepListRemovesNothingAndSaysWhyOnce) {
  const log_test::CapturedLog log;
  auto answer = call("cleanup_recordings_orphans", {{"keepProjectIds", Json::array()}});
  EXPECT_EQ(log.messages("velmiran::recordings"), "") << "no root: nothing to say";
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, 0);

  take_folder("p1");
  answer = call("cleanup_recordings_orphans", {{"keepProjectIds", Json::array()}});
  // The log covers both calls, so equality with one line also shows the warning came once.
  EXPECT_EQ(log.messages("velmiran::recordings"), std::string(empty_list_warning) + "\n");
  EXPECT_EQ(answer.value, 0);
  EXPECT_TRUE(fs::exists(root() / "p1" / "take.wav"));
}

TEST_F(RecordingsFolders, DeletingAProjectFolder) {
  take_folder("p1");
  take_folder("p2");
  // The second pass finds the folder already gone and must still succeed with null.
  for (int i = 0; i < 2; ++i) {
    const auto answer = call("delete_recordings_dir", {{"projectId", "p1"}});
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, Json());
  }
  EXPECT_EQ(left(), (std::set<std::string>{"p2"}));

  // As paths, ".." would reach the data folder and "p2/.." the recordings root itself, so such ids
  // are refused before anything is removed.
  for (const auto* id : {"..", "p2/..", "a/b", "", "c:d"}) {
    const auto answer = call("delete_recordings_dir", {{"projectId", id}});
    EXPECT_FALSE(answer.ok) << id;
    EXPECT_EQ(answer.value, std::string("invalid project_id: ") + id);
  }
  EXPECT_TRUE(fs::exists(root() / "p2" / "take.wav"));
}

}  // namespace
