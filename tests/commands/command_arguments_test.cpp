// The commands of dubbing, projects, separation, speech, cloud media and the updater: names,
// threads, parameters prepared in order, and their argument records.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cloud/media.hpp"
#include "commands/table.hpp"
#include "export/audio_export.hpp"
#include "export/custom_vo_render_decode.hpp"
#include "export/dub_export_decode.hpp"
#include "ffmpeg/setup.hpp"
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
  // Returns before anything is registered, so a command that needs a state must answer with the
  // "state not managed" error.
  if (!with_states) return app;
  // Each app gets states of its own: a flag raised or a child stored through one app cannot show
  // up in another test.
  app->manage(std::make_shared<velmiran::FfmpegState>());
  app->manage(std::make_shared<velmiran::AudioExportState>());
  app->manage(std::make_shared<velmiran::CloudDownloadState>());
  app->manage(std::make_shared<velmiran::LocalSepChild>());
  app->manage(std::make_shared<velmiran::LocalSepCancel>());
  app->manage(std::make_shared<velmiran::LocalSepPause>());
  app->manage(std::make_shared<velmiran::GrammarServer>());
  app->manage(std::make_shared<velmiran::MigrationReport>());
  app->manage(std::make_shared<velmiran::StartupNotices>());
  return app;
}

// Sends one call and waits for its answer. An unhandled command or a missing answer is reported
// with the command's name, and the test goes on to its next case.
Answer invoke(shell::App& app, const std::string& command, shell::Body body) {
  SentInvoke sent(app, command, std::move(body));
  EXPECT_TRUE(sent.handled()) << command;
  auto answer = sent.wait();
  EXPECT_TRUE(answer.has_value()) << command << ": no answer in time";
  // The fallback says ok and carries a text that no test expects, so a timeout also fails the
  // caller's own checks instead of passing for a refusal.
  return answer.value_or(Answer{true, "no answer"});
}

// The answer that the commands of `valid_calls` give once their arguments are accepted, two
// commands excepted. The tests use it as proof that the dispatcher let a call through.
std::string not_available(const std::string& command) {
  return "Fonction non disponible dans cette version : " + command;
}

// Builds the dispatcher's message for a refused argument. `why` is the decoder's own text, which
// the `DubExportConfig` tests check without this prefix.
std::string invalid(const std::string& key, const std::string& command, const std::string& why) {
  return "invalid args `" + key + "` for command `" + command + "`: " + why;
}

// The command is named twice in the result: for "channel" and "force_install_channel" it reads
// "invalid args `channel` for command `force_install_channel`: command force_install_channel
// missing required key channel".
std::string missing_key(const std::string& key, const std::string& command) {
  return invalid(key, command, "command " + command + " missing required key " + key);
}

// Holds the required fields of a take and leaves out `durationMs` and `pan`, whose defaults are
// checked below. The gain is written as an integer, which the decoder accepts for a float.
Json take(const char* path, std::uint64_t delay_ms) {
  return {{"filePath", path}, {"delayMs", delay_ms}, {"trimMs", 0}, {"gain", 1}};
}

// A minimal valid record: format, loudness and base track are absent on purpose. Tests that need
// more add keys to a copy, so a new key here can break the test of the defaults.
Json dub_audio_config() {
  return {{"outPath", "/out/dub.wav"},
          {"scope", "voices"},
          {"takes", Json::array({take("/rec/a.wav", 0), take("/rec/b.wav", 1500)})},
          {"durationSec", 12.5}};
}

// An empty list of takes is accepted; only leaving out the key would be an error. `fps` is an
// integer here and decodes to 25.0.
Json dub_video_config() {
  return {{"sourcePath", "/v/film.mp4"},
          {"outPath", "/out/film.mp4"},
          {"takes", Json::array()},
          {"durationSec", 60},
          {"width", 1920},
          {"height", 1080},
          {"fps", 25}};
}

// One valid call of each command, extra keys included: they are ignored.
struct Case {
  const char* name;
  // The thread the command must be bound to. For a main-thread command it also decides that the
  // answer is expected before the dispatcher returns.
  Runs runs;
  // The whole body of the call. Commands that take a single record have it under the key "args",
  // the others have their parameters at the top level.
  Json args;
};

const std::vector<Case>& valid_calls() {
  // Built on the first call and then shared, so callers can hold references into it. Empty bodies
  // are spelled Json::object() because bare braces would make the value null. The addresses point
  // to the local machine, so no entry names an outside service.
  static const std::vector<Case> table = {
      // Dubbing and audio exports.
      // Projects and data layout.
      {"get_migration_report", Runs::main_thread, Json::object()},
      {"take_startup_notices", Runs::main_thread, Json::object()},
      // Stem separation.
      {"cancel_local_separation", Runs::task, Json::object()},
      {"cancel_separation",
       Runs::task,
       {{"jobId", "j1"}, {"bearerToken", "t"}, {"baseUrl", "http://127.0.0.1:9"}}},
      {"cleanup_separation_cache_orphans", Runs::task, Json::object()},
      {"cleanup_stem_orphans", Runs::task, {{"keepProjectIds", Json::array()}}},
      {"delete_stem_file", Runs::task, {{"projectId", "p1"}, {"stemId", "s1"}}},
      {"delete_temp_separation_audio", Runs::task, {{"path", "/c/a.wav"}}},
      {"download_separation_stem",
       Runs::task,
       {{"projectId", "p1"},
        {"stemId", "s1"},
        {"stemKind", "voice"},
        {"downloadUrl", "http://127.0.0.1:9/s1"},
        {"bearerToken", ""}}},
      {"export_stem_file",
       Runs::task,
       {{"projectId", "p1"}, {"stemFileName", "s1.wav"}, {"destPath", "/o/s1.wav"}}},
      {"extract_audio_for_separation",
       Runs::task,
       {{"videoPath", "/v/film.mp4"}, {"audioIndex", 0}, {"progressEvent", nullptr}}},
      {"extract_center_cut_track",
       Runs::task,
       {{"projectId", "p1"},
        {"videoPath", "/v/film.mp4"},
        {"audioIndex", 1},
        {"stemId", "s2"},
        {"assumeLayout", "5.1"},
        {"totalDurationSeconds", 93}}},
      {"import_audio_track",
       Runs::task,
       {{"projectId", "p1"}, {"srcPath", "/a/song.flac"}, {"stemId", "s3"}}},
      {"local_sep_cleanup_orphans", Runs::task, {{"keepIds", Json::array({"m1"})}}},
      {"local_sep_detect_hardware", Runs::task, Json::object()},
      {"local_sep_ensure_assets", Runs::task, {{"modelIds", {"m1", "m2"}}}},
      {"local_sep_ensure_model", Runs::task, {{"modelId", "m1"}}},
      {"local_sep_ensure_runtime", Runs::task, Json::object()},
      {"local_sep_list_catalog", Runs::task, Json::object()},
      {"local_sep_list_models", Runs::task, Json::object()},
      {"local_sep_list_pipelines", Runs::task, Json::object()},
      {"local_sep_model_sample_rate", Runs::task, {{"modelId", "m1"}}},
      {"local_sep_pause_download", Runs::task, Json::object()},
      {"local_sep_resume_download", Runs::task, Json::object()},
      {"local_sep_runtime_status", Runs::task, Json::object()},
      {"local_sep_upgrade_runtime_cuda", Runs::task, Json::object()},
      {"start_local_separation",
       Runs::task,
       {{"projectId", "p1"},
        {"modelId", "m1"},
        {"inWav", "/c/in.wav"},
        {"stemId", "s4"},
        {"pipelineId", nullptr}}},
      {"upload_audio_for_separation",
       Runs::task,
       {{"audioPath", "/c/in.wav"},
        {"bearerToken", "t"},
        {"payloadJson", R"({"mode":"voice_mne"})"},
        {"baseUrl", "http://127.0.0.1:9"}}},
      // Speech and language services.
      {"cleanup_transcription_cache_orphans", Runs::task, Json::object()},
      {"delete_temp_audio", Runs::task, {{"path", "/c/t.m4a"}}},
      {"extract_audio_for_transcription",
       Runs::task,
       {{"inputPath", "/v/film.mp4"}, {"audioIndex", 0}, {"inSeconds", 2}, {"outSeconds", 8.5}}},
      {"grammar_check",
       Runs::task,
       {{"text", "Il sont partis."}, {"disabledRules", Json::array()}}},
      {"grammar_ensure_runtime", Runs::task, Json::object()},
      {"grammar_runtime_status", Runs::task, Json::object()},
      {"grammar_stop", Runs::main_thread, Json::object()},
      {"upload_audio_for_transcription",
       Runs::task,
       {{"audioPath", "/c/t.m4a"},
        {"bearerToken", "t"},
        {"payloadJson", "{}"},
        {"baseUrl", "http://127.0.0.1:9"}}},
      // Cloud media and sharing.
      {"cancel_cloud_media_download", Runs::task, Json::object()},
      {"cleanup_cloud_media_download", Runs::task, {{"projectId", "p1"}}},
      {"download_cloud_media",
       Runs::task,
       {{"args",
         {{"projectId", "p1"},
          {"videoUrl", "http://127.0.0.1:9/output_video.m3u8"},
          {"audioUrl", "http://127.0.0.1:9/output_emb_0.m3u8"},
          {"bearerToken", "t"},
          {"totalDurationSec", 0}}}}},
      {"download_cloud_thumbnail",
       Runs::task,
       {{"args", {{"projectId", "p1"}, {"url", "http://127.0.0.1:9/t"}, {"bearerToken", "t"}}}}},
      {"download_cloud_waveform",
       Runs::task,
       {{"args",
         {{"projectId", "p1"},
          {"url", "http://127.0.0.1:9/w"},
          {"bearerToken", "t"},
          {"expectedSourcePath", "cloud:k"}}}}},
      {"upload_cloud_thumbnail",
       Runs::task,
       {{"args",
         {{"projectId", "p1"},
          {"shareMediaKey", "k"},
          {"bearerToken", "t"},
          {"baseUrl", "http://127.0.0.1:9/"}}}}},
      {"upload_cloud_waveform",
       Runs::task,
       {{"args",
         {{"projectId", "p1"},
          {"sourcePath", "/v/film.mp4"},
          {"sentinel", "cloud-voice:k"},
          {"shareMediaKey", "k"},
          {"bearerToken", "t"},
          {"baseUrl", "http://127.0.0.1:9"},
          {"kind", "voice"},
          {"secondarySourcePath", nullptr}}}}},
      {"upload_project_media",
       Runs::task,
       {{"projectId", "p1"},
        {"shareDir", "/c/share"},
        {"shareMediaKey", "k"},
        {"bearerToken", "t"},
        {"baseUrl", "http://127.0.0.1:9"}}},
      {"upload_share_video",
       Runs::task,
       {{"shareId", "sh1"},
        {"videoPath", "/o/share.mp4"},
        {"posterPath", nullptr},
        {"bearerToken", "t"},
        {"baseUrl", "http://127.0.0.1:9"}}},
      // Updater.
      {"check_and_install_update", Runs::task, Json::object()},
      {"check_for_update_only", Runs::task, {{"channel", "beta"}}},
      {"force_install_channel", Runs::task, {{"channel", "stable"}}},
  };
  // A new command needs an entry above as well as in its table: the next test compares the two
  // sets of names and also fixes their number.
  return table;
}

TEST(CommandTableB, NamesAndThreadsOfEveryCommand) {
  // Starts with the names from all six tables; those tested elsewhere are taken out, and the rest
  // must equal the names in `valid_calls`.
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
        "duplicate_project_assets", "export_project_archive", "import_project_archive"}) {
    // erase() answers 1 only if the name was there, so a command renamed or dropped from its table
    // fails here and not just by a difference in the final sets.
    EXPECT_EQ(in_tables.erase(built), 1u) << built;
  }
  std::set<std::string> in_cases;
  for (const auto& c : valid_calls()) {
    in_cases.emplace(c.name);
    // Looks the name up as well as listing it, since the thread is read from the entry found; a
    // null result ends the test before it is used.
    const auto* command = velmiran::find_command(c.name);
    ASSERT_NE(command, nullptr) << c.name;
    EXPECT_EQ(velmiran::contract_thread(command->runs), c.runs) << c.name;
  }
  // A name entered twice in `valid_calls` takes one place in the set, so the count would fall
  // below 48 and show the duplicate.
  EXPECT_EQ(in_cases.size(), 48u);
  // Equality works both ways: it fails for a table command without a valid call and for a call
  // whose command is in none of the six tables.
  EXPECT_EQ(in_tables, in_cases);
}

TEST(CommandTableB, ValidCallsReachTheCommand) {
  // The states must be there, because they are prepared before the arguments: without them the
  // calls would stop at a missing state and their arguments would never be looked at.
  auto app = make_app(true);
  for (const auto& c : valid_calls()) {
    SentInvoke sent(*app, c.name, c.args);
    ASSERT_TRUE(sent.handled()) << c.name;
    // A main-thread command has answered before the dispatcher returns.
    if (c.runs == Runs::main_thread) {
      // Checked before wait(), which would hide a late answer: a main-thread command handed to a
      // task could still answer in time.
      EXPECT_TRUE(sent.answered()) << c.name;
    }
    const auto answer = sent.wait();
    ASSERT_TRUE(answer) << c.name;
    // Compared as a string_view, since comparing two `const char*` would compare addresses and not
    // text.
    if (std::string_view(c.name) == "get_migration_report") {
      // Built with the start-up: a migration that had nothing to do leaves no report.
      EXPECT_TRUE(answer->ok);
      EXPECT_EQ(answer->value, nullptr);
      continue;
    }
    if (std::string_view(c.name) == "take_startup_notices") {
      // A sound projects index leaves no notice.
      EXPECT_TRUE(answer->ok);
      EXPECT_EQ(answer->value, Json::array());
      continue;
    }
    // Reaching the command shows in the message: a refused argument would answer "invalid args"
    // with a key instead of the sentence for unavailable commands.
    EXPECT_FALSE(answer->ok) << c.name;
    EXPECT_EQ(answer->value, not_available(c.name)) << c.name;
  }
}

TEST(CommandTableB, MissingStatesAreNamedByTheirKey) {
  const struct {
    const char* command;
    // The parameter's name as the message shows it, not the type of the state: the same kind of
    // missing state can be called `state` for one command and `ffmpegState` for another.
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
  // No state is registered, so a command that asks for several names the first one it prepares:
  // `run_audio_export` answers `state` here, although it needs `ffmpegState` too.
  auto app = make_app(false);
  for (const auto& c : cases) {
    // States come before the arguments: an empty body still names the state.
    const auto answer = invoke(*app, c.command, Json::object());
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.value, "state not managed for field `" + std::string(c.key) +
                                "` on command `" + c.command +
                                "`. You must call `.manage()` before using this command");
  }
}

TEST(CommandTableB, StatesArePreparedInTheirListedOrder) {
  // Runs the same call on a new app each time, with just the states that `registered` adds, so the
  // refusal shows which parameter comes next in the order.
  const auto run_audio_export_without = [](auto registered) {
    auto app = make_app(false);
    registered(*app);
    return invoke(*app, "run_audio_export", Json::object()).value;
  };
  // With the first state present, the refusal moves on from `state` to `ffmpegState`.
  EXPECT_EQ(run_audio_export_without([](shell::App& app) {
              app.manage(std::make_shared<velmiran::AudioExportState>());
            }),
            "state not managed for field `ffmpegState` on command `run_audio_export`. You must "
            "call `.manage()` before using this command");
  // With both states present, the empty body is finally read and the missing record is reported.
  // Together with the test above, this gives the order: state, ffmpegState, args.
  EXPECT_EQ(run_audio_export_without([](shell::App& app) {
              app.manage(std::make_shared<velmiran::AudioExportState>());
              app.manage(std::make_shared<velmiran::FfmpegState>());
            }),
            missing_key("args", "run_audio_export"));
}

TEST(CommandTableB, RefusedArguments) {
  // All states are registered, so a refusal below comes from an argument or from the command
  // itself.
  auto app = make_app(true);
  // Starts from a complete body and replaces one value, so that this value alone can cause the
  // refusal.
  const auto archive = [](const char* key, Json value) {
    Json body = {{"projectId", "p1"},
                 {"projectPath", "/p/a.zezera"},
                 {"videoPath", "/v/film.mp4"},
                 {"archivePath", "/o/a.zezerapkg"}};
    body[key] = std::move(value);
    return body;
  };
  // An empty `error` stands for the unavailable sentence. The archive export is a command that
  // really runs, so with a null `videoPath` it gets as far as looking for the project file and
  // fails there. The edge of u32 is tested from both sides: 4294967295 passes, 4294967296 does
  // not. 44100.0 is refused although it has no fraction, because a number written as floating
  // point does not count as an integer.
  const struct {
    const char* command;
    // Holds either JSON or raw bytes. With bytes, no key can be read, so a command with a required
    // argument refuses them and one that reads no argument goes through.
    shell::Body body;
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
      {"check_for_update_only", Json{{"channel", nullptr}}, ""},
      {"check_and_install_update", Json{{"channel", nullptr}}, ""},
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
       ""},
      {"extract_audio_for_separation",
       Json{{"videoPath", "/v"}, {"audioIndex", 0}, {"sampleRate", 44100.0}},
       invalid("sampleRate", "extract_audio_for_separation",
               "invalid type: floating point `44100.0`, expected u32")},
      {"extract_audio_for_separation",
       Json{{"videoPath", "/v"}, {"audioIndex", 0}, {"totalDurationSeconds", 12}}, ""},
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
      {"local_sep_list_pipelines", shell::Bytes{1, 2, 3}, ""},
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
    const auto answer = invoke(*app, c.command, c.body);
    EXPECT_FALSE(answer.ok) << c.command;
    // Even the accepted calls end in a refusal, from the command and not from the dispatcher,
    // which is why the check above expects ok to be false for each case.
    EXPECT_EQ(answer.value, c.error.empty() ? not_available(c.command) : c.error) << c.command;
  }
}

// Runs `decode` and answers its message, or "" when it accepted the value.
template <class T>
std::string refusal(const Json& value) {
  try {
    // The decoded value is dropped, as only the outcome matters here. Exceptions other than
    // DecodeError are not caught and fail the test.
    shell::decode<T>(value);
    return "";
  } catch (const shell::DecodeError& error) {
    return error.what();
  }
}

// Takes the record by value, so the caller's one is left unchanged and calls can be nested. A key
// already present is replaced, a new one is added.
Json with(Json record, const char* key, Json value) {
  record[key] = std::move(value);
  return record;
}

// Works on a copy like `with`. Removing a key that is not there changes nothing, so a misspelled
// key would leave the record valid.
Json without(Json record, const char* key) {
  record.erase(key);
  return record;
}

TEST(DubExportConfig, AbsentFieldsTakeTheirDefaults) {
  const auto audio = shell::decode<velmiran::DubAudioExportConfig>(dub_audio_config());
  EXPECT_EQ(audio.format, "wav");
  EXPECT_FALSE(audio.loudnorm);
  // Optional fields have no default value but stay empty, unlike `format` and `loudnorm`, which
  // get one. Code that reads the record has to handle both kinds.
  EXPECT_FALSE(audio.bwf || audio.bit_depth || audio.mp3_bitrate_kbps || audio.start_sec ||
               audio.base_stem_path || audio.base_audio_index || audio.source_path);
  // Stops the test if the size is wrong, because the lines below index into the list.
  ASSERT_EQ(audio.takes.size(), 2u);
  EXPECT_EQ(audio.takes[1].delay_ms, 1500u);
  EXPECT_EQ(audio.takes[1].duration_ms, 0u);
  EXPECT_EQ(audio.takes[1].gain, 1.0f);
  EXPECT_EQ(audio.takes[1].pan, 0.0f);

  // The video record has defaults of its own: here the audio scope falls back to "mix", whereas
  // the audio record's `scope` is given in the input.
  const auto video = shell::decode<velmiran::DubVideoExportConfig>(dub_video_config());
  EXPECT_EQ(video.quality, "high");
  EXPECT_EQ(video.codec, "auto");
  EXPECT_EQ(video.audio_scope, "mix");
  EXPECT_FALSE(video.loudnorm);
  EXPECT_EQ(video.fps, 25.0);

  // Optional fields given as null are none, as if left out.
  auto nulls = dub_audio_config();
  // Null is tried on optional fields only. A field with a default refuses it, as the test of
  // refused values shows.
  for (const char* key : {"startSec", "bwf", "bitDepth"}) nulls[key] = nullptr;
  const auto same = shell::decode<velmiran::DubAudioExportConfig>(nulls);
  EXPECT_FALSE(same.start_sec || same.bwf || same.bit_depth);
}

TEST(DubExportConfig, GivenFieldsAreKept) {
  auto json = dub_audio_config();
  // update() merges into the first take and leaves its path and delay alone. `note` is a key the
  // record does not know and must be skipped without an error.
  json["takes"][0].update({{"durationMs", 800}, {"pan", -0.5}, {"gain", 0.25}, {"note", "x"}});
  // 255 is the largest bit depth the field's u8 can hold: the decoder checks the width of the
  // number, not whether the depth makes sense for audio.
  json.update({{"bwf", {{"timeReferenceSamples", 172800000}, {"description", "VF bobine 1"}}},
               {"format", "mp3"},
               {"bitDepth", 255},
               {"mp3BitrateKbps", 192},
               {"startSec", 3.5},
               {"loudnorm", true},
               {"baseAudioIndex", 2}});
  const auto config = shell::decode<velmiran::DubAudioExportConfig>(json);
  EXPECT_EQ(config.takes[0].duration_ms, 800u);
  // -0.5 and 0.25 have exact float values, so they can be compared for equality after narrowing
  // from the JSON number.
  EXPECT_EQ(config.takes[0].pan, -0.5f);
  EXPECT_EQ(config.takes[0].gain, 0.25f);
  ASSERT_TRUE(config.bwf);
  EXPECT_EQ(config.bwf->time_reference_samples, 172800000u);
  EXPECT_EQ(config.bwf->description, "VF bobine 1");
  EXPECT_EQ(config.format, "mp3");
  // Comparing an optional with a plain value is false when it is empty, so these lines also prove
  // that the field was set.
  EXPECT_EQ(config.bit_depth, 255);
  EXPECT_EQ(config.mp3_bitrate_kbps, 192u);
  EXPECT_EQ(config.start_sec, 3.5);
  EXPECT_TRUE(config.loudnorm);
  EXPECT_EQ(config.base_audio_index, 2u);
}

TEST(DubExportConfig, RefusedValues) {
  // Each name stands for `refusal` with its record type, so a case below reads as the record
  // followed by the message it must give.
  const auto audio = refusal<velmiran::DubAudioExportConfig>;
  const auto video = refusal<velmiran::DubVideoExportConfig>;
  // Puts one changed take into an otherwise valid record, so the message comes from inside the
  // list. It names the expected type but not the position of the take.
  const auto take_with = [](const char* key, Json value) {
    return with(dub_audio_config(), "takes", Json::array({with(take("/a", 0), key, value)}));
  };
  // The refusals are computed while the table is built; the loop after it compares texts. An empty
  // message means the value was accepted. With both `outPath` and `takes` removed, `outPath` is
  // reported, being declared first. A bit depth of 300 is over the 255 of a u8 and is refused as a
  // value, while a width of 1920.5 is refused as a type.
  const struct {
    std::string refused;
    std::string message;
  } cases[] = {
      // A default field refuses null; an optional one does not.
      {audio(with(dub_audio_config(), "loudnorm", nullptr)),
       "invalid type: null, expected a boolean"},
      {audio(with(dub_audio_config(), "format", nullptr)), "invalid type: null, expected a string"},
      {video(with(dub_video_config(), "quality", nullptr)),
       "invalid type: null, expected a string"},
      {audio(take_with("pan", nullptr)), "invalid type: null, expected f32"},
      {audio(with(dub_audio_config(), "mp3BitrateKbps", nullptr)), ""},
      // Required fields, first missing in declaration order.
      {audio(without(without(dub_audio_config(), "outPath"), "takes")), "missing field `outPath`"},
      {video(without(dub_video_config(), "fps")), "missing field `fps`"},
      {audio(with(dub_audio_config(), "takes", Json::array({without(take("/a", 0), "gain")}))),
       "missing field `gain`"},
      {audio(with(dub_audio_config(), "bwf", {{"description", "d"}})),
       "missing field `timeReferenceSamples`"},
      // Numbers by width and kind.
      {audio(take_with("delayMs", -5)), "invalid value: integer `-5`, expected u64"},
      {audio(take_with("delayMs", 12.5)), "invalid type: floating point `12.5`, expected u64"},
      {audio(take_with("gain", "1")), "invalid type: string \"1\", expected f32"},
      {audio(with(dub_audio_config(), "bitDepth", 300)),
       "invalid value: integer `300`, expected u8"},
      {audio(with(dub_audio_config(), "mp3BitrateKbps", 4294967296)),
       "invalid value: integer `4294967296`, expected u32"},
      {video(with(dub_video_config(), "width", 1920.5)),
       "invalid type: floating point `1920.5`, expected u32"},
      // Records and lists by kind.
      {audio("config"), "invalid type: string \"config\", expected struct DubAudioExportConfig"},
      {video(nullptr), "invalid type: null, expected struct DubVideoExportConfig"},
      {audio(with(dub_audio_config(), "takes", nullptr)),
       "invalid type: null, expected a sequence"},
      {audio(with(dub_audio_config(), "takes", Json::array({"take"}))),
       "invalid type: string \"take\", expected struct DubTakeInput"},
      {audio(with(dub_audio_config(), "bwf", 5)),
       "invalid type: integer `5`, expected struct BwfMeta"},
      // Keys the records do not know are skipped at every level.
      {audio(with(dub_audio_config(), "bwf",
                  {{"timeReferenceSamples", 0}, {"description", ""}, {"x", nullptr}})),
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.refused, c.message);
}

TEST(CustomVoRenderArgs, EnvelopePointsArePairsOfNumbers) {
  // Fills in valid values for the other fields, so that only the envelope can be at fault.
  const auto args = [](Json envelope) {
    return Json{{"voicePath", "/v.wav"},
                {"instrumentalPath", "/i.wav"},
                {"envelope", std::move(envelope)},
                {"durationSec", 10}};
  };
  // A point is a two-element array of time and gain. Integers are accepted for both, so [0, 1] is
  // a valid point beside [1.25, 0.5].
  const auto decoded = shell::decode<velmiran::CustomVoRenderArgs>(
      args(Json::array({Json::array({0, 1}), Json::array({1.25, 0.5})})));
  ASSERT_EQ(decoded.envelope.size(), 2u);
  EXPECT_EQ(decoded.envelope[1].time_sec, 1.25);
  EXPECT_EQ(decoded.envelope[1].gain, 0.5);
  EXPECT_EQ(decoded.duration_sec, 10.0);

  const auto refused = refusal<velmiran::CustomVoRenderArgs>;
  // Too short and too long give different messages: one element is "invalid length 1", three are
  // refused for having more than the pair takes. An object is refused even with two members, since
  // a point is read by position and not by name. An empty list is valid.
  const struct {
    Json envelope;
    std::string message;
  } cases[] = {
      {Json::array(), ""},
      {Json::array({Json::array({1})}), "invalid length 1, expected a tuple of size 2"},
      {Json::array({Json::array({1, 2, 3})}), "invalid length 3, expected fewer elements in array"},
      {Json::array({{{"t", 1}, {"g", 2}}}), "invalid type: map, expected a tuple of size 2"},
      {Json::array({Json::array({0, "1"})}), "invalid type: string \"1\", expected f64"},
      {Json::object(), "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(args(c.envelope)), c.message) << c.envelope;
  // An empty envelope is accepted, but a missing one is not: the field has no default.
  EXPECT_EQ(refused(without(args(Json::array()), "envelope")), "missing field `envelope`");
}

TEST(ManagedStates, StartEmptyAndLowered) {
  EXPECT_TRUE(velmiran::AudioExportState{}.running.empty());
  // The flag is held through a pointer, so it has to exist from the start: a new state must
  // already have one to read, and it must be down.
  EXPECT_FALSE(velmiran::CloudDownloadState{}.cancel->load());
  EXPECT_FALSE(velmiran::LocalSepCancel{}.flag->load());
  EXPECT_FALSE(velmiran::LocalSepPause{}.flag->load());
  EXPECT_FALSE(velmiran::MigrationReport{}.failure);
  EXPECT_FALSE(velmiran::GrammarServer{}.running());
  // take() on an empty slot answers nothing instead of failing, so a caller can use it without
  // asking first whether a child is there.
  EXPECT_FALSE(velmiran::LocalSepChild{}.take());
}

TEST(ManagedStates, SlotsHoldOneChildUntilTaken) {
  velmiran::LocalSepChild separation;
  EXPECT_TRUE(separation.put({101, "/s/a.wav", "/s/a-vocals.wav"}));
  // A second put() is refused and must not replace the first child; the take() that follows proves
  // it by returning 101 and not 202.
  EXPECT_FALSE(separation.put({202, "/s/b.wav", "/s/b-vocals.wav"}));
  const auto run = separation.take();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->process_group, 101);
  EXPECT_EQ(run->vocals, "/s/a-vocals.wav");
  // The first take() emptied the slot, so the child is handed out once: two callers cannot both
  // receive the same process group.
  EXPECT_FALSE(separation.take());

  velmiran::GrammarServer grammar;
  EXPECT_TRUE(grammar.put({303, 8081}));
  EXPECT_FALSE(grammar.put({404, 8082}));
  // running() follows the slot: true after put(), false again after take(). The refused second
  // put() changes neither the answer nor the stored port, which is still 8081.
  EXPECT_TRUE(grammar.running());
  const auto server = grammar.take();
  ASSERT_TRUE(server);
  EXPECT_EQ(server->port, 8081);
  EXPECT_FALSE(grammar.running());
  EXPECT_FALSE(grammar.take());
}

}  // namespace
