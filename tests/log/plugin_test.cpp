/*
 * Drives the log plug-in the way a page does, with an application that opens no windows. The
 * fixture builds the application and the plug-in; a test calls setup, which opens the file, then
 * passes JSON arguments through send and looks at both the answer and velmiran.log. Refusals come
 * back as answers with an error text, while a log folder that cannot be made is reported through
 * the callback given to make_log_plugin.
 */
#include "log/plugin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/app_support.hpp"
#include "support/log_test_support.hpp"
#include "support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using log_test::logged;
using log_test::LogLine;
using shell::Json;

// On success `value` is null for the log command; on a refusal it is the error text.
struct Answer {
  bool ok;
  Json value;
};

class LogPluginTest : public ::testing::Test {
 protected:
  // The tests use the same log folder path, so whatever stands there is removed before each one.
  // The body runs after the members are built, so app_ can already give its paths.
  LogPluginTest() { fs::remove_all(app_.paths().logs); }

  // Sends `args` as the page's "plugin:log|log" and returns the plug-in's answer.
  std::optional<Answer> send(std::string_view command, Json args) {
    // The reply writes into this local variable, so it has to come before handle returns. The
    // result stays empty when the plug-in gives no answer.
    std::optional<Answer> answer;
    shell::Invoke invoke{"plugin:log|" + std::string(command), std::move(args), "main",
                         std::make_shared<shell::Reply>([&answer](bool ok, std::string json) {
                           answer = Answer{ok, Json::parse(json)};
                         })};
    // Kept apart from the answer: it tells whether the plug-in recognised the command at all.
    handled_ = plugin_->handle(command, invoke);
    return answer;
  }

  fs::path log_file() const { return app_.paths().logs / "velmiran.log"; }

  shell::App app_{testing_support::embedded_context(), {.windows = false}};
  std::vector<std::string> told_;  // what the user is told when the file cannot be opened
  // The callback writes to told_, which is declared earlier and therefore outlives plugin_.
  std::shared_ptr<shell::Plugin> plugin_ =
      velmiran::make_log_plugin([this](const std::string& text) { told_.push_back(text); });
  bool handled_ = false;
};

TEST_F(LogPluginTest, SetupOpensTheLogFileInTheAppLogFolder) {
  EXPECT_EQ(plugin_->name(), "log");
  plugin_->setup(app_);
  EXPECT_TRUE(fs::is_regular_file(log_file()));
}

// A log folder that cannot be made (a file has its name) does not stop the start-up: the
// program goes on without its log file and tells the user why, in French.
TEST_F(LogPluginTest, ALogFolderThatCannotBeMadeLeavesTheProgramRunningAndSaysSo) {
  const auto folder = app_.paths().logs;
  // The parent must exist before a plain file can be created under the folder's name.
  fs::create_directories(folder.parent_path());
  { std::ofstream(folder) << "not a folder"; }
  EXPECT_NO_THROW(plugin_->setup(app_));
  fs::remove(folder);
  EXPECT_EQ(told_,
            (std::vector<std::string>{
                "Le journal ne peut pas être écrit dans « " + folder.string() +
                " » : Un élément du chemin n'est pas un dossier. Velmiran fonctionne sans journal "
                "jusqu'au prochain démarrage."}));
  EXPECT_FALSE(fs::exists(log_file()));
}

// The page's levels run from 1, trace, to 5, error. Levels 1 and 2 are answered as successes but
// not written, so five calls leave three records. A missing or null location becomes "webview",
// and the other fields of the last call do not show in the log.
TEST_F(LogPluginTest, WritesThePageRecordsAtTheirLevel) {
  plugin_->setup(app_);
  const Json records[] = {
      {{"level", 4}, {"message", "échec Bearer abc.def"}, {"location", "project-files"}},
      {{"level", 3}, {"message", "sans emplacement"}},
      {{"level", 2}, {"message", "débogage"}, {"location", "x"}},
      {{"level", 1}, {"message", "trace"}},
      {{"level", 5},
       {"message", "erreur"},
       {"location", nullptr},
       {"file", "app.js"},
       {"line", 3},
       {"keyValues", {{"k", "v"}}}},
  };
  for (const auto& args : records) {
    const auto answer = send("log", args);
    ASSERT_TRUE(answer && answer->ok) << args;
    EXPECT_TRUE(answer->value.is_null());
  }
  EXPECT_EQ(logged(log_file()),
            (std::vector<LogLine>{{"", "WARN", "project-files", "échec Bearer ***"},
                                  {"", "INFO", "webview", "sans emplacement"},
                                  {"", "ERROR", "webview", "erreur"}}));
}

// The location is the page's own word, so it is redacted like the message, and neither field
// can start a line of its own.
TEST_F(LogPluginTest, OutsideFieldsAreRedactedAndCannotForgeLines) {
  plugin_->setup(app_);
  const Json records[] = {
      {{"level", 3}, {"message", "x"}, {"location", "token=SECRET"}},
      {{"level", 3},
       {"message", "a\n[2026-01-01T00:00:00Z][ERROR][forged] password=hunter2"},
       {"location", "b\r\n[ERROR][forged]"}},
      {{"level", 3}, {"message", "c\u2028d"}, {"location", "page"}},
  };
  for (const auto& args : records) ASSERT_TRUE(send("log", args)->ok) << args;
  const auto text = log_test::read_file(log_file());
  // The raw text is searched as well as the parsed records, so that a secret left anywhere in the
  // file is found.
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  // Three calls, three line ends: the breaks inside the fields were written as escapes. In the
  // location the brackets also become parentheses, since they mark off the fields of a line; the
  // message comes last and keeps its own.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  EXPECT_EQ(logged(log_file()),
            (std::vector<LogLine>{{"", "INFO", "token=***", "x"},
                                  {"", "INFO", "b\\r\\n(ERROR)(forged)",
                                   "a\\n[2026-01-01T00:00:00Z][ERROR][forged] password=***"},
                                  {"", "INFO", "page", "c\\u2028d"}}));
}

// 0 and 6 lie just outside the accepted range of 1 to 5, "3" has the right value but the wrong
// type, and the last case has no message. The texts are compared in full, as the page receives
// them.
TEST_F(LogPluginTest, RefusesInvalidArguments) {
  plugin_->setup(app_);
  const std::pair<Json, std::string> cases[] = {
      {{{"level", 6}, {"message", "m"}},
       "invalid args `level` for command `plugin:log|log`: invalid value: integer `6`, expected "
       "one of `1`, `2`, `3`, `4`, `5`"},
      {{{"level", 0}, {"message", "m"}},
       "invalid args `level` for command `plugin:log|log`: invalid value: integer `0`, expected "
       "one of `1`, `2`, `3`, `4`, `5`"},
      {{{"level", "3"}, {"message", "m"}},
       "invalid args `level` for command `plugin:log|log`: invalid type: string \"3\", expected "
       "u8"},
      {{{"level", 3}},
       "invalid args `message` for command `plugin:log|log`: command plugin:log|log missing "
       "required key message"},
  };
  for (const auto& [args, text] : cases) {
    const auto answer = send("log", args);
    ASSERT_TRUE(answer) << args;
    EXPECT_FALSE(answer->ok) << args;
    EXPECT_EQ(answer->value, text);
  }
  // A refused call leaves no trace in the log, even at a level that would otherwise be written.
  EXPECT_EQ(log_test::read_file(log_file()), "");
}

TEST_F(LogPluginTest, AnswersFalseForAnotherCommand) {
  plugin_->setup(app_);
  // The answer is ignored; what counts is that handle returns false for a command it does not
  // know.
  send("flush", Json::object());
  EXPECT_FALSE(handled_);
}

}  // namespace
