// The command tables of dubbing, projects, separation, speech, cloud media and the updater:
// names, threads, parameters prepared in order, refused arguments and their managed states.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio_bridge/relay/relay.hpp"
#include "cloud/media.hpp"
#include "commands/table.hpp"
#include "export/audio_export.hpp"
#include "ffmpeg/setup.hpp"
#include "media_server/server.hpp"
#include "projects/migration_report.hpp"
#include "projects/projects_db.hpp"
#include "separation/local/acquire.hpp"
#include "separation/local/run.hpp"
#include "speech/grammar_server.hpp"
#include "support/app_support.hpp"

namespace {

using shell::Json;
using testing_support::Answer;
using testing_support::SentInvoke;
using velmiran::Runs;

// The states these commands ask for, each registered when `with_states`.
std::unique_ptr<shell::App> make_app(bool with_states) {
  auto app = std::make_unique<shell::App>(testing_support::embedded_context(), shell::AppOptions{});
  // Without states, a command that needs one is refused with the "state not managed" error, which
  // lets tests look at that step alone or register states one by one.
  if (!with_states) return app;
  app->manage(std::make_shared<velmiran::FfmpegState>());
  app->manage(std::make_shared<velmiran::AudioExportState>());
  app->manage(std::make_shared<velmiran::CloudDownloadState>());
  app->manage(std::make_shared<velmiran::MediaRelay>("http://127.0.0.1:9"));
  app->manage(std::make_shared<velmiran::MediaServerState>());
  app->manage(std::make_shared<velmiran::LocalSepChild>());
  app->manage(std::make_shared<velmiran::LocalSepCancel>());
  app->manage(std::make_shared<velmiran::LocalSepPause>());
  app->manage(std::make_shared<velmiran::GrammarServer>());
  app->manage(std::make_shared<velmiran::MigrationReport>());
  app->manage(std::make_shared<velmiran::StartupNotices>());
  return app;
}

// Sends one call and waits for its answer. The checks are EXPECT rather than ASSERT because
// gtest's ASSERT macros can only be used in functions that return void. After a timeout the caller
// gets a successful answer with the text "no answer", which matches none of the refusals or error
// texts that the callers expect, so their own checks fail as well instead of reading an empty
// optional.
Answer invoke(shell::App& app, const std::string& command, shell::Body body) {
  SentInvoke sent(app, command, std::move(body));
  EXPECT_TRUE(sent.handled()) << command;
  auto answer = sent.wait();
  EXPECT_TRUE(answer.has_value()) << command << ": no answer in time";
  return answer.value_or(Answer{true, "no answer"});
}

// The text is compared whole, so the space before the colon and the command name at the end are
// part of what is expected.
std::string not_available(const std::string& command) {
  return "Fonction non disponible dans cette version : " + command;
}

// Wraps the reason for a refusal in the dispatcher's common prefix. The key is the top-level
// argument name: a bad field inside a record is reported under the key of the record, such as
// `args`, and only the reason speaks of the field.
std::string invalid(const std::string& key, const std::string& command, const std::string& why) {
  return "invalid args `" + key + "` for command `" + command + "`: " + why;
}

// The command and key each appear twice in the result: missing_key("channel",
// "force_install_channel") gives "invalid args `channel` for command `force_install_channel`:
// command force_install_channel missing required key channel".
std::string missing_key(const std::string& key, const std::string& command) {
  return invalid(key, command, "command " + command + " missing required key " + key);
}

// One valid call of each command, extra keys included: they are ignored.
struct Case {
  const char* name;
  // The expected result of contract_thread() for this command, which is not necessarily the value
  // stored in the command table.
  Runs runs;
  Json args;
};

const std::vector<Case>& valid_calls() {
  // Built on the first call and then shared by reference, so the test of names and the test of
  // calls go through the same rows.
  static const std::vector<Case> table = {
      // Dubbing and audio exports.
      // Projects and data layout.
      {"get_migration_report", Runs::main_thread, Json::object()},
      {"take_startup_notices", Runs::main_thread, Json::object()},
      // Stem separation.
  };
  return table;
}

// Splits the names found in the six tables into two groups: those in the list below, and those
// with a row in valid_calls(). Together the groups must cover the tables exactly, so a command
// added to or removed from a table also needs a change in one of them.
TEST(ProductionCommandTables, NamesAndThreadsOfEveryCommand) {
  std::set<std::string> in_tables;
  for (auto table : {velmiran::dubbing_commands(), velmiran::projects_commands(),
                     velmiran::separation_commands(), velmiran::speech_commands(),
                     velmiran::cloud_commands(), velmiran::updater_commands()}) {
    for (const auto& command : table.commands) in_tables.emplace(command.name);
  }
  // Built and tested with their feature (tests/export).
  for (const auto* built :
       {"append_take_capture", "cancel_audio_export", "cancel_dub_export",
        "cleanup_recordings_orphans", "delete_recordings_dir", "discard_custom_vo_render",
        "discard_take_capture", "export_dub_audio", "export_dub_video", "render_custom_vo",
        "run_audio_export", "write_take_wav",
        // tests/projects
        "duplicate_project_assets", "export_project_archive", "import_project_archive",
        // tests/speech
        "cleanup_transcription_cache_orphans", "delete_temp_audio",
        "extract_audio_for_transcription", "grammar_check", "grammar_ensure_runtime",
        "grammar_runtime_status", "grammar_stop", "upload_audio_for_transcription",
        // tests/updater
        "check_and_install_update", "check_for_update_only", "force_install_channel",
        // tests/separation
        "cancel_separation", "cleanup_separation_cache_orphans", "cleanup_stem_orphans",
        "delete_stem_file", "delete_temp_separation_audio", "download_separation_stem",
        "export_stem_file", "extract_audio_for_separation", "extract_center_cut_track",
        "import_audio_track", "upload_audio_for_separation", "cancel_local_separation",
        "local_sep_cleanup_orphans", "local_sep_detect_hardware", "local_sep_ensure_assets",
        "local_sep_ensure_model", "local_sep_ensure_runtime", "local_sep_list_catalog",
        "local_sep_list_models", "local_sep_list_pipelines", "local_sep_model_sample_rate",
        "local_sep_pause_download", "local_sep_resume_download", "local_sep_runtime_status",
        "local_sep_upgrade_runtime_cuda", "start_local_separation",
        // tests/cloud
        "cancel_cloud_media_download", "cleanup_cloud_media_download", "download_cloud_media",
        "download_cloud_thumbnail", "download_cloud_waveform", "upload_cloud_thumbnail",
        "upload_cloud_waveform", "upload_project_media", "upload_share_video"}) {
    // erase() returns how many entries it removed. It gives 0 when no table has the name, or when
    // the name is listed twice here, because the first pass already took it out. What stays in the
    // set is compared with the cases further down.
    EXPECT_EQ(in_tables.erase(built), 1u) << built;
  }
  std::set<std::string> in_cases;
  for (const auto& c : valid_calls()) {
    in_cases.emplace(c.name);
    const auto* command = velmiran::find_command(c.name);
    // ASSERT stops the test here, since the next line dereferences the pointer.
    ASSERT_NE(command, nullptr) << c.name;
    EXPECT_EQ(velmiran::contract_thread(command->runs), c.runs) << c.name;
  }
  // The set drops repeated names, so a duplicated row does not raise this count. It has to be
  // updated whenever a command is added to or removed from valid_calls().
  EXPECT_EQ(in_cases.size(), 2u);
  // After the erasures only commands with a case may be left. A table command that is neither
  // listed above nor given a case shows up here as an extra name.
  EXPECT_EQ(in_tables, in_cases);
}

// Every state is registered, so a refusal cannot come from state preparation. One app serves all
// the rows, which run in the order of valid_calls().
TEST(ProductionCommandTables, ValidCallsReachTheCommand) {
  auto app = make_app(true);
  for (const auto& c : valid_calls()) {
    // SentInvoke is used directly because invoke() waits before it returns, and the check on
    // main-thread commands has to look at the call before any wait.
    SentInvoke sent(*app, c.name, c.args);
    ASSERT_TRUE(sent.handled()) << c.name;
    // A main-thread command has answered before the dispatcher returns.
    if (c.runs == Runs::main_thread) {
      // This must come before wait(): afterwards an answer that arrived late would look the same
      // as an immediate one.
      EXPECT_TRUE(sent.answered()) << c.name;
    }
    const auto answer = sent.wait();
    ASSERT_TRUE(answer) << c.name;
    // The name is a const char*, and == between two of those would compare addresses. The
    // string_view makes it compare the characters.
    if (std::string_view(c.name) == "get_migration_report") {
      // Built with the start-up: a migration that had nothing to do leaves no report.
      EXPECT_TRUE(answer->ok);
      // Success with a JSON null is the expected way to say that there is no report.
      EXPECT_EQ(answer->value, nullptr);
      continue;
    }
    if (std::string_view(c.name) == "take_startup_notices") {
      // A sound projects index leaves no notice.
      EXPECT_TRUE(answer->ok);
      // No notices means an empty list, not null as for the migration report.
      EXPECT_EQ(answer->value, Json::array());
      continue;
    }
    EXPECT_FALSE(answer->ok) << c.name;
    EXPECT_EQ(answer->value, not_available(c.name)) << c.name;
  }
}

TEST(ProductionCommandTables, MissingStatesAreNamedByTheirKey) {
  // Each key is the field name that the error reports, so it is specific to the command:
  // FfmpegState appears as ffmpegState, while several commands call their own state just state.
  // Where a command needs more than one state, the row gives the first one it prepares, as for
  // run_audio_export.
  const struct {
    const char* command;
    const char* key;
  } cases[] = {
      {"cancel_audio_export", "state"},
      {"run_audio_export", "state"},
      {"export_dub_audio", "ffmpegState"},
      {"render_custom_vo", "ffmpegState"},
      {"get_migration_report", "state"},
      {"take_startup_notices", "state"},
      {"cancel_local_separation", "childState"},
      {"start_local_separation", "childState"},
      {"local_sep_ensure_assets", "cancel"},
      {"local_sep_pause_download", "pause"},
      {"extract_center_cut_track", "ffmpegState"},
      {"grammar_check", "state"},
      {"grammar_stop", "state"},
      {"cancel_cloud_media_download", "state"},
      {"download_cloud_media", "state"},
      {"upload_share_video", "ffmpegState"},
  };
  auto app = make_app(false);
  for (const auto& c : cases) {
    // States come before the arguments: an empty body still names the state.
    const auto answer = invoke(*app, c.command, Json::object());
    EXPECT_FALSE(answer.ok) << c.command;
    // The whole sentence is compared, backquotes included, so both the key and the command name
    // must be in their places.
    EXPECT_EQ(answer.value, "state not managed for field `" + std::string(c.key) +
                                "` on command `" + c.command +
                                "`. You must call `.manage()` before using this command");
  }
}

TEST(ProductionCommandTables, StatesArePreparedInTheirListedOrder) {
  // The callback registers states on an app that starts with none. The call carries an empty body,
  // so the error returned shows how far preparation got before it stopped. A new app is made each
  // time, so states from one step do not carry over into the next.
  const auto run_audio_export_without = [](auto registered) {
    auto app = make_app(false);
    registered(*app);
    return invoke(*app, "run_audio_export", Json::object()).value;
  };
  // With the first state present, the error moves on to the second one, ffmpegState.
  EXPECT_EQ(run_audio_export_without([](shell::App& app) {
              app.manage(std::make_shared<velmiran::AudioExportState>());
            }),
            "state not managed for field `ffmpegState` on command `run_audio_export`. You must "
            "call `.manage()` before using this command");
  // With both states present, preparation reaches the arguments and the empty body fails on the
  // args key.
  EXPECT_EQ(run_audio_export_without([](shell::App& app) {
              app.manage(std::make_shared<velmiran::AudioExportState>());
              app.manage(std::make_shared<velmiran::FfmpegState>());
            }),
            missing_key("args", "run_audio_export"));
}

TEST(ProductionCommandTables, RefusedArguments) {
  // All states are registered, so they cannot hide an argument error: states are prepared before
  // arguments.
  auto app = make_app(true);
  // Starts from a complete body for export_project_archive and replaces a single key, so a refusal
  // can only come from that key. For example, archive("videoPath", 3) keeps the other three values
  // valid and gives the integer error for videoPath.
  const auto archive = [](const char* key, Json value) {
    Json body = {{"projectId", "p1"},
                 {"projectPath", "/p/a.zezera"},
                 {"videoPath", "/v/film.mp4"},
                 {"archivePath", "/o/a.zezerapkg"}};
    body[key] = std::move(value);
    return body;
  };
  // Some rows expect an error from the command itself, such as the FFmpeg or project file message,
  // which shows that the arguments were accepted. The u32 limits are tested on both sides:
  // 4294967295, or 2^32 - 1, gets through to the FFmpeg message, while 4294967296 is refused. A
  // fraction is an invalid type even when whole, as 44100.0 shows, whereas -1 is an invalid value.
  // In the other direction, the integer 12 is accepted for totalDurationSeconds.
  const struct {
    const char* command;
    // Holds either JSON or raw bytes. The delete_temp_audio row sends bytes, and the refusal then
    // names the payload kind instead of a missing key.
    shell::Body body;
    // An owning string, because many of the expected texts are built at run time by invalid() and
    // missing_key().
    std::string error;  // empty: the call passes the dispatcher
  } cases[] = {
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
      // Only `force_install_channel` requires a channel.
      {"force_install_channel", Json::object(), missing_key("channel", "force_install_channel")},
      {"force_install_channel", Json{{"channel", nullptr}},
       invalid("channel", "force_install_channel", "invalid type: null, expected a string")},
      {"check_and_install_update", Json{{"channel", true}},
       invalid("channel", "check_and_install_update",
               "invalid type: boolean `true`, expected a string")},
      // Integer width and fraction.
      {"extract_audio_for_transcription", Json{{"inputPath", "/v"}, {"audioIndex", 1.5}},
       invalid("audioIndex", "extract_audio_for_transcription",
               "invalid type: floating point `1.5`, expected u32")},
      {"extract_audio_for_transcription", Json{{"inputPath", "/v"}, {"audioIndex", -1}},
       invalid("audioIndex", "extract_audio_for_transcription",
               "invalid value: integer `-1`, expected u32")},
      {"extract_audio_for_transcription", Json{{"inputPath", "/v"}, {"audioIndex", 4294967296}},
       invalid("audioIndex", "extract_audio_for_transcription",
               "invalid value: integer `4294967296`, expected u32")},
      {"extract_audio_for_transcription", Json{{"inputPath", "/v"}, {"audioIndex", 4294967295}},
       "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)"},
      {"extract_audio_for_separation",
       Json{{"videoPath", "/v"}, {"audioIndex", 0}, {"sampleRate", 44100.0}},
       invalid("sampleRate", "extract_audio_for_separation",
               "invalid type: floating point `44100.0`, expected u32")},
      {"extract_audio_for_separation",
       Json{{"videoPath", "/v"}, {"audioIndex", 0}, {"totalDurationSeconds", 12}},
       "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)"},
      // Lists and texts are strict.
      {"cleanup_recordings_orphans", Json{{"keepProjectIds", "p1"}},
       invalid("keepProjectIds", "cleanup_recordings_orphans",
               "invalid type: string \"p1\", expected a sequence")},
      {"grammar_check", Json{{"text", "a"}, {"disabledRules", {"R1", 2}}},
       invalid("disabledRules", "grammar_check", "invalid type: integer `2`, expected a string")},
      {"delete_stem_file", Json{{"projectId", 7}, {"stemId", "s"}},
       invalid("projectId", "delete_stem_file", "invalid type: integer `7`, expected a string")},
      // A raw body answers no key; commands that read none accept it.
      {"delete_temp_audio", shell::Bytes{1, 2, 3},
       invalid("path", "delete_temp_audio",
               "command delete_temp_audio expected a value for key path but the IPC call used a "
               "bytes payload")},
      // Records under one key.
      {"download_cloud_media", Json{{"args", {{"projectId", "p1"}}}},
       invalid("args", "download_cloud_media", "missing field `videoUrl`")},
      {"download_cloud_thumbnail", Json{{"args", "p1"}},
       invalid("args", "download_cloud_thumbnail",
               "invalid type: string \"p1\", expected struct DownloadCloudThumbnailArgs")},
      {"run_audio_export",
       Json{{"args",
             {{"inputPath", "/v"},
              {"inPoint", 0},
              {"outPoint", 1},
              {"format", "mp3"},
              {"gain", 1},
              {"destPath", "/o"},
              {"embeddedAudioIndex", -2}}}},
       invalid("args", "run_audio_export", "invalid value: integer `-2`, expected u32")},
      {"upload_cloud_waveform",
       Json{{"args",
             {{"projectId", "p1"},
              {"sourcePath", "/v"},
              {"sentinel", "cloud:k"},
              {"shareMediaKey", "k"},
              {"bearerToken", "t"},
              {"baseUrl", "http://127.0.0.1:9"},
              {"kind", 1}}}},
       invalid("args", "upload_cloud_waveform", "invalid type: integer `1`, expected a string")},
  };
  for (const auto& c : cases) {
    // The row is const, so invoke() receives a copy of the body and can move it onward without
    // changing the table.
    const auto answer = invoke(*app, c.command, c.body);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.value, c.error.empty() ? not_available(c.command) : c.error) << c.command;
  }
}

// Checks each state as its default constructor leaves it. A flag that started raised would read as
// a cancel or pause that nobody had asked for.
TEST(ManagedStates, StartEmptyAndLowered) {
  EXPECT_TRUE(velmiran::AudioExportState{}.running.empty());
  EXPECT_FALSE(velmiran::CloudDownloadState{}.cancel->load());
  EXPECT_FALSE(velmiran::LocalSepCancel{}.flag->load());
  EXPECT_FALSE(velmiran::LocalSepPause{}.flag->load());
  EXPECT_FALSE(velmiran::MigrationReport{}.failure);
  EXPECT_FALSE(velmiran::GrammarServer{}.running());
  // Taking from an empty slot gives an empty result, so a caller can use take() without first
  // asking whether something is there.
  EXPECT_FALSE(velmiran::LocalSepChild{}.take());
}

// Both slots follow the same rule: put() succeeds only when the slot is empty and otherwise keeps
// what it already holds, and take() hands over the content and leaves the slot empty. The process
// handles are null, so no child has to be started to test this.
TEST(ManagedStates, SlotsHoldOneChildUntilTaken) {
  velmiran::LocalSepChild separation;
  EXPECT_TRUE(separation.put({nullptr, "/s/a.wav", "/s/a-vocals.wav"}));
  // The refused entry has different paths, so the checks after take() also prove that the first
  // entry was not overwritten.
  EXPECT_FALSE(separation.put({nullptr, "/s/b.wav", "/s/b-vocals.wav"}));
  const auto run = separation.take();
  // The optional is dereferenced next, so an empty one must end the test here.
  ASSERT_TRUE(run);
  EXPECT_EQ(run->instrumental, "/s/a.wav");
  EXPECT_EQ(run->vocals, "/s/a-vocals.wav");
  EXPECT_FALSE(separation.take());

  velmiran::GrammarServer grammar;
  EXPECT_TRUE(grammar.put({nullptr, 8081}));
  EXPECT_FALSE(grammar.put({nullptr, 8082}));
  // This is true although the stored handle is null: running() tells whether the slot is filled,
  // not whether a process is alive.
  EXPECT_TRUE(grammar.running());
  const auto server = grammar.take();
  ASSERT_TRUE(server);
  // Port 8081 belongs to the first put(); 8082 here would mean that the refused one had replaced
  // it.
  EXPECT_EQ(server->port, 8081);
  // Taking the server out is enough to make running() false again.
  EXPECT_FALSE(grammar.running());
  EXPECT_FALSE(grammar.take());
}

}  // namespace
