// The command table of dubbing and audio exports: its commands, the states they need and the
// arguments refused before they run, through the dispatcher.

#include <gtest/gtest.h>

#include <memory>

#include "support/command_cases.hpp"

namespace {

using shell::Json;
using testing_support::invalid;
using testing_support::missing_key;
using testing_support::missing_state;
using testing_support::Refused;

TEST(DubCommandTable, HoldsTheseCommands) {
  testing_support::expect_table_names(
      velmiran::dubbing_commands(),
      {"append_take_capture", "cancel_audio_export", "cancel_dub_export",
       "cleanup_recordings_orphans", "delete_recordings_dir", "discard_custom_vo_render",
       "discard_take_capture", "export_dub_audio", "export_dub_video", "get_take_peaks",
       "render_custom_vo", "run_audio_export", "write_take_wav"});
}

TEST(DubCommandStates, MissingStatesAreNamedByTheirKey) {
  // States come before the arguments: an empty body still names the state.
  const Refused cases[] = {
      {"cancel_audio_export", Json::object(), missing_state("state", "cancel_audio_export")},
      {"run_audio_export", Json::object(), missing_state("state", "run_audio_export")},
      {"export_dub_audio", Json::object(), missing_state("ffmpegState", "export_dub_audio")},
      {"render_custom_vo", Json::object(), missing_state("ffmpegState", "render_custom_vo")},
  };
  testing_support::expect_errors_without_states(cases);
}

TEST(DubCommandStates, StatesArePreparedInTheirListedOrder) {
  // Builds a new app for each call, so states registered in one check do not carry over to the
  // next. The body is empty, and the returned value is the error text.
  const auto run_audio_export_without = [](auto registered) {
    shell::App app(testing_support::embedded_context(), {});
    registered(app);
    return testing_support::call_command(app, "run_audio_export", Json::object()).value;
  };
  // With the first state present, the error moves on to the second. With both present, the call
  // gets as far as its arguments and reports the missing args key, which fixes the order as states
  // first, then arguments.
  EXPECT_EQ(run_audio_export_without([](shell::App& app) {
              app.manage(std::make_shared<velmiran::AudioExportState>());
            }),
            missing_state("ffmpegState", "run_audio_export"));
  EXPECT_EQ(run_audio_export_without([](shell::App& app) {
              app.manage(std::make_shared<velmiran::AudioExportState>());
              app.manage(std::make_shared<velmiran::FfmpegState>());
            }),
            missing_key("args", "run_audio_export"));
}

TEST(DubCommandTable, RefusedArguments) {
  shell::App app(testing_support::embedded_context(), {});
  // The production states are registered, so the errors below come from the arguments and not from
  // a missing state.
  testing_support::manage_production_states(app);
  // A lone string is not taken as a list of one. In the second case the whole record is one
  // argument, so the bad index is reported under args and not under its own name; the other fields
  // are filled in so that the negative index is what gets refused.
  const Refused cases[] = {
      // Lists are strict.
      {"cleanup_recordings_orphans", Json{{"keepProjectIds", "p1"}},
       invalid("keepProjectIds", "cleanup_recordings_orphans",
               "invalid type: string \"p1\", expected a sequence")},
      // Records under one key.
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
  };
  testing_support::expect_errors(app, cases);
}

TEST(DubCommandStates, StartEmpty) {
  // A new state must list no running export before the first command uses it.
  EXPECT_TRUE(velmiran::AudioExportState{}.running.empty());
}

}  // namespace
