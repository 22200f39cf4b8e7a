#pragma once

// Cases of a subsystem's command table, checked through the dispatcher as the page calls it:
// names and threads, arguments refused before the command runs, and arguments that pass.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "audio_bridge/relay/relay.hpp"
#include "audio_bridge/state.hpp"
#include "cloud/media.hpp"
#include "commands/dispatcher.hpp"
#include "commands/table.hpp"
#include "export/audio_export.hpp"
#include "export/shot_detection.hpp"
#include "export/video_clip.hpp"
#include "export/video_export.hpp"
#include "ffmpeg/setup.hpp"
#include "media_server/server.hpp"
#include "projects/migration_report.hpp"
#include "projects/projects_db.hpp"
#include "proxy/states.hpp"
#include "separation/local/acquire.hpp"
#include "separation/local/run.hpp"
#include "speech/grammar_server.hpp"
#include "support/app_support.hpp"

namespace testing_support {

inline shell::Json with(shell::Json base, const shell::Json& changes) {
  base.update(changes);
  return base;
}

inline shell::Json without(shell::Json base, std::initializer_list<const char*> keys) {
  for (const auto* key : keys) base.erase(key);
  return base;
}

inline shell::Json object(const char* text) {
  return shell::Json::parse(text);
}

// Every state the dubbing, projects, separation, speech and cloud commands ask for.
inline void manage_production_states(shell::App& app) {
  app.manage(std::make_shared<velmiran::FfmpegState>());
  app.manage(std::make_shared<velmiran::AudioExportState>());
  app.manage(std::make_shared<velmiran::CloudDownloadState>());
  app.manage(std::make_shared<velmiran::MediaRelay>("http://127.0.0.1:9"));
  app.manage(std::make_shared<velmiran::MediaServerState>());
  app.manage(std::make_shared<velmiran::LocalSepChild>());
  app.manage(std::make_shared<velmiran::LocalSepCancel>());
  app.manage(std::make_shared<velmiran::LocalSepPause>());
  app.manage(std::make_shared<velmiran::GrammarServer>());
  app.manage(std::make_shared<velmiran::MigrationReport>());
  app.manage(std::make_shared<velmiran::StartupNotices>());
}

// Every state the media commands ask for, as start-up and the setup hook register them.
inline void manage_media_states(shell::App& app) {
  app.manage(std::make_shared<velmiran::FfmpegState>());
  app.manage(std::make_shared<velmiran::ExportState>());
  app.manage(std::make_shared<velmiran::NativeAudioState>());
  app.manage(std::make_shared<velmiran::MediaRelay>("http://127.0.0.1:9"));
  app.manage(std::make_shared<velmiran::VideoClipState>());
  app.manage(std::make_shared<velmiran::ShotDetectionState>());
  app.manage(std::make_shared<velmiran::ProxyState>());
  app.manage(std::make_shared<velmiran::HwAccelState>());
  app.manage(std::make_shared<velmiran::WaveformState>());
  app.manage(std::make_shared<velmiran::ProxyCache>(std::filesystem::temp_directory_path() /
                                                    "velmiran-media-tables-proxy"));
  app.manage(std::make_shared<velmiran::MediaServerState>());
}

inline Answer call_command(shell::App& app, const std::string& command, shell::Body body) {
  SentInvoke sent(app, command, std::move(body));
  EXPECT_TRUE(sent.handled()) << command;
  return sent.wait().value_or(Answer{false, "no answer in time"});
}

// A command of the table with valid arguments and the thread the page's contract names.
struct CommandCase {
  const char* name;
  velmiran::Runs runs;
  shell::Body body;
};

// The table holds exactly these commands, each on its thread.
inline void expect_table_holds(const velmiran::CommandTable& table,
                               std::span<const CommandCase> cases) {
  std::set<std::string> expected;
  for (const auto& c : cases) {
    expected.insert(c.name);
    const auto* command = velmiran::find_command(c.name);
    ASSERT_NE(command, nullptr) << c.name;
    EXPECT_EQ(velmiran::contract_thread(command->runs), c.runs) << c.name;
  }
  std::set<std::string> listed;
  for (const auto& command : table.commands) listed.insert(std::string(command.name));
  EXPECT_EQ(listed, expected) << table.subsystem;
}

// An argument refused before the command runs: "invalid args `<key>` for command `<command>`:
// <reason>".
struct ArgRefusal {
  const char* command;
  shell::Body body;
  const char* key;
  std::string reason;
};

inline void expect_refused(shell::App& app, std::span<const ArgRefusal> cases) {
  for (const auto& c : cases) {
    const auto answer = call_command(app, c.command, c.body);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.value, std::string("invalid args `") + c.key + "` for command `" + c.command +
                                "`: " + c.reason)
        << c.command;
  }
}

// Arguments that pass the command's preparation (what the command then answers is its own).
struct Accepted {
  const char* command;
  shell::Body body;
};

inline void expect_accepted(shell::App& app, std::span<const Accepted> cases) {
  for (const auto& c : cases) {
    const auto answer = call_command(app, c.command, c.body);
    EXPECT_FALSE(answer.value.is_string() &&
                 answer.value.get<std::string>().starts_with("invalid args"))
        << c.command << ": " << answer.value;
  }
}

// The table holds exactly these commands (their threads are checked with their feature).
inline void expect_table_names(const velmiran::CommandTable& table,
                               std::initializer_list<std::string> names) {
  std::set<std::string> listed;
  for (const auto& command : table.commands) listed.insert(std::string(command.name));
  EXPECT_EQ(listed, std::set<std::string>(names)) << table.subsystem;
}

inline std::string invalid(const std::string& key, const std::string& command,
                           const std::string& why) {
  return "invalid args `" + key + "` for command `" + command + "`: " + why;
}

inline std::string missing_key(const std::string& key, const std::string& command) {
  return invalid(key, command, "command " + command + " missing required key " + key);
}

// Without a state, the first parameter in preparation order names the rejection.
inline std::string missing_state(const char* key, const char* command) {
  return std::string("state not managed for field `") + key + "` on command `" + command +
         "`. You must call `.manage()` before using this command";
}

// A call answered with an error, before or by the command.
struct Refused {
  const char* command;
  shell::Body body;
  std::string error;
};

inline void expect_errors(shell::App& app, std::span<const Refused> cases) {
  for (const auto& c : cases) {
    const auto answer = call_command(app, c.command, c.body);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.value, c.error) << c.command;
  }
}

// The errors of calls to a program that manages no state.
inline void expect_errors_without_states(std::span<const Refused> cases) {
  shell::App app(embedded_context(), {});
  expect_errors(app, cases);
}

}  // namespace testing_support
