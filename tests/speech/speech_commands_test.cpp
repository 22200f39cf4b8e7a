// The speech commands as the page calls them, through the dispatcher.

#include <gtest/gtest.h>

#include <fstream>

#include "commands/dispatcher.hpp"
#include "platform/download_origin.hpp"
#include "speech/grammar_server.hpp"
#include "support/app_support.hpp"
#include "support/temporary_home.hpp"

namespace velmiran {
namespace {

using shell::Json;

// Each test sends commands by name with JSON arguments to an App built without a display, then
// compares the JSON answer and, where files are involved, the disk. The fixture calls
// clear_app_folders and registers a GrammarServer before the test body runs. Commands may answer
// later from a task, so call() runs the main loop while it waits and hands back a plain Answer.
class SpeechCommands : public ::testing::Test {
 protected:
  SpeechCommands() {
    testing_support::clear_app_folders(app_);
    app_.manage(std::make_shared<GrammarServer>());
  }
  // A command with no answer within wait()'s ten seconds yields ok false and "no answer", so the
  // comparison fails instead of the test hanging.
  testing_support::Answer call(const std::string& command, Json args = Json::object()) {
    testing_support::SentInvoke sent(app_, command, std::move(args));
    EXPECT_TRUE(sent.handled());
    return sent.wait(true).value_or(testing_support::Answer{false, "no answer"});
  }
  shell::App app_{testing_support::embedded_context(), shell::AppOptions{}};
};

TEST_F(SpeechCommands, TranscriptionFilesAreDeletedOnlyFromTheirCache) {
  const auto cache = app_.paths().cache / "transcription";
  std::filesystem::create_directories(cache);
  std::filesystem::create_directories(app_.paths().data);
  std::ofstream(cache / "a.m4a") << "x";
  std::ofstream(app_.paths().data / "precious.m4a") << "x";

  EXPECT_EQ(call("delete_temp_audio", {{"path", (cache / "a.m4a").string()}}).value, nullptr);
  EXPECT_FALSE(std::filesystem::exists(cache / "a.m4a"));
  const auto refused =
      call("delete_temp_audio", {{"path", (app_.paths().data / "precious.m4a").string()}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value,
            "refused to delete outside cache: " + (app_.paths().data / "precious.m4a").string());
  // The only cached file is already deleted, so the sweep counts 0.
  EXPECT_EQ(call("cleanup_transcription_cache_orphans").value, 0);
}

TEST_F(SpeechCommands, GrammarStatusWithoutRuntimeAndStopWithoutServer) {
  velmiran::override_download_host({"https://127.0.0.1:9", ""});
  const auto status = call("grammar_runtime_status");
  // Cleared before the ASSERT, which leaves the test on failure and would keep the override for
  // later tests.
  velmiran::override_download_host({});
  ASSERT_TRUE(status.ok) << status.value;
  // Comparing the dumped text pins the key order too.
  EXPECT_EQ(status.value.dump(),
            R"({"installed":false,"running":false,"neededVariant":"linux-x64","neededBytes":0})");
  EXPECT_EQ(call("grammar_stop").value, nullptr);
  EXPECT_EQ(call("grammar_check", {{"text", "x"}, {"disabledRules", Json::array()}}).value,
            "grammar runtime not installed");
}

}  // namespace
}  // namespace velmiran
