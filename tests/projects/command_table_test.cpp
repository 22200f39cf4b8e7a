// The command table of projects and data layout: its commands, their threads, the states they
// need and the arguments refused before they run, through the dispatcher.

#include <gtest/gtest.h>

#include "support/command_cases.hpp"

namespace {

using shell::Json;
using testing_support::invalid;
using testing_support::missing_key;
using testing_support::missing_state;
using testing_support::Refused;
using velmiran::Runs;

TEST(ProjectsCommandTable, HoldsTheseCommands) {
  testing_support::expect_table_names(
      velmiran::projects_commands(),
      {"duplicate_project_assets", "export_project_archive", "import_project_archive",
       "get_migration_report", "take_startup_notices"});
}

TEST(ProjectsCommandTable, StartUpReportsAnswerOnTheMainThread) {
  shell::App app(testing_support::embedded_context(), {});
  testing_support::manage_production_states(app);
  const struct {
    const char* name;
    Json answer;  // a migration that had nothing to do leaves no report, a sound index no notice
  } cases[] = {{"get_migration_report", nullptr}, {"take_startup_notices", Json::array()}};
  for (const auto& c : cases) {
    const auto* command = velmiran::find_command(c.name);
    ASSERT_NE(command, nullptr) << c.name;
    EXPECT_EQ(velmiran::contract_thread(command->runs), Runs::main_thread) << c.name;
    testing_support::SentInvoke sent(app, c.name, Json::object());
    ASSERT_TRUE(sent.handled()) << c.name;
    // A main-thread command has answered before the dispatcher returns.
    EXPECT_TRUE(sent.answered()) << c.name;
    const auto answer = sent.wait();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_TRUE(answer->ok) << c.name;
    EXPECT_EQ(answer->value, c.answer) << c.name;
  }
}

TEST(ProjectsCommandStates, MissingStatesAreNamedByTheirKey) {
  const Refused cases[] = {
      {"get_migration_report", Json::object(), missing_state("state", "get_migration_report")},
      {"take_startup_notices", Json::object(), missing_state("state", "take_startup_notices")},
  };
  testing_support::expect_errors_without_states(cases);
}

TEST(ProjectsCommandTable, RefusedArguments) {
  shell::App app(testing_support::embedded_context(), {});
  testing_support::manage_production_states(app);
  const auto archive = [](const char* key, Json value) {
    Json body = {{"projectId", "p1"},
                 {"projectPath", "/p/a.zezera"},
                 {"videoPath", "/v/film.mp4"},
                 {"archivePath", "/o/a.zezerapkg"}};
    body[key] = std::move(value);
    return body;
  };
  const Refused cases[] = {
      // An optional argument may be null; a required one may not.
      {"export_project_archive", archive("videoPath", nullptr),
       "Fichier de projet introuvable : /p/a.zezera"},
      {"export_project_archive", archive("projectPath", nullptr),
       invalid("projectPath", "export_project_archive", "invalid type: null, expected a string")},
      {"export_project_archive", archive("videoPath", 3),
       invalid("videoPath", "export_project_archive",
               "invalid type: integer `3`, expected a string")},
      // Arguments are prepared in their listed order: the first failure is reported.
      {"export_project_archive", Json{{"archivePath", 1}},
       missing_key("projectId", "export_project_archive")},
  };
  testing_support::expect_errors(app, cases);
}

TEST(ProjectsCommandStates, StartEmpty) {
  EXPECT_FALSE(velmiran::MigrationReport{}.failure);
}

}  // namespace
