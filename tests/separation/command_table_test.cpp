// The command table of stem separation: its commands, the states they need and the arguments
// refused before they run, through the dispatcher.

#include <gtest/gtest.h>

#include "support/command_cases.hpp"

namespace {

using shell::Json;
using testing_support::invalid;
using testing_support::missing_state;
using testing_support::Refused;

// The list runs in two alphabetical parts, the second starting at cancel_local_separation with the
// commands of local separation. A command added to the table belongs in the matching part.
TEST(SeparationCommandTable, HoldsTheseCommands) {
  testing_support::expect_table_names(velmiran::separation_commands(),
                                      {"cancel_separation",
                                       "cleanup_separation_cache_orphans",
                                       "cleanup_stem_orphans",
                                       "delete_stem_file",
                                       "delete_temp_separation_audio",
                                       "download_separation_stem",
                                       "export_stem_file",
                                       "extract_audio_for_separation",
                                       "extract_center_cut_track",
                                       "import_audio_track",
                                       "upload_audio_for_separation",
                                       "cancel_local_separation",
                                       "local_sep_cleanup_orphans",
                                       "local_sep_detect_hardware",
                                       "local_sep_ensure_assets",
                                       "local_sep_ensure_model",
                                       "local_sep_ensure_runtime",
                                       "local_sep_list_catalog",
                                       "local_sep_list_models",
                                       "local_sep_list_pipelines",
                                       "local_sep_model_sample_rate",
                                       "local_sep_pause_download",
                                       "local_sep_resume_download",
                                       "local_sep_runtime_status",
                                       "local_sep_upgrade_runtime_cuda",
                                       "start_local_separation"});
}

TEST(SeparationCommandStates, MissingStatesAreNamedByTheirKey) {
  // The rows pass empty arguments and no states, and the missing state is what must be reported.
  // Each error carries the key by which the command asks for its state, so cancel and pause are
  // told apart although both hold a flag.
  const Refused cases[] = {
      {"cancel_local_separation", Json::object(),
       missing_state("childState", "cancel_local_separation")},
      {"start_local_separation", Json::object(),
       missing_state("childState", "start_local_separation")},
      {"local_sep_ensure_assets", Json::object(),
       missing_state("cancel", "local_sep_ensure_assets")},
      {"local_sep_pause_download", Json::object(),
       missing_state("pause", "local_sep_pause_download")},
      {"extract_center_cut_track", Json::object(),
       missing_state("ffmpegState", "extract_center_cut_track")},
  };
  testing_support::expect_errors_without_states(cases);
}

TEST(SeparationCommandTable, RefusedArguments) {
  shell::App app(testing_support::embedded_context(), {});
  // With the states in place, a refusal comes from the arguments or from the command itself, not
  // from a missing state.
  testing_support::manage_production_states(app);
  // 44100.0 is refused as u32 although its value is whole. The second row leaves sampleRate out
  // and gives the duration as an integer; both are accepted, so the call goes on until it finds
  // FFmpeg not ready. The last row shows that a number is not turned into a string.
  const Refused cases[] = {
      {"extract_audio_for_separation",
       Json{{"videoPath", "/v"}, {"audioIndex", 0}, {"sampleRate", 44100.0}},
       invalid("sampleRate", "extract_audio_for_separation",
               "invalid type: floating point `44100.0`, expected u32")},
      {"extract_audio_for_separation",
       Json{{"videoPath", "/v"}, {"audioIndex", 0}, {"totalDurationSeconds", 12}},
       "FFmpeg not yet initialized (ffmpeg_ensure_ready not called?)"},
      {"delete_stem_file", Json{{"projectId", 7}, {"stemId", "s"}},
       invalid("projectId", "delete_stem_file", "invalid type: integer `7`, expected a string")},
  };
  testing_support::expect_errors(app, cases);
}

TEST(SeparationCommandStates, StartLoweredAndTheChildSlotHoldsOneRunUntilTaken) {
  EXPECT_FALSE(velmiran::LocalSepCancel{}.flag->load());
  EXPECT_FALSE(velmiran::LocalSepPause{}.flag->load());
  velmiran::LocalSepChild separation;
  EXPECT_FALSE(separation.take());
  // put answers whether the slot was free. A null child is enough here, since only the bookkeeping
  // is checked. The second run must be refused without replacing the first, or its paths would
  // show up in the take below.
  EXPECT_TRUE(separation.put({nullptr, "/s/a.wav", "/s/a-vocals.wav"}));
  EXPECT_FALSE(separation.put({nullptr, "/s/b.wav", "/s/b-vocals.wav"}));
  const auto run = separation.take();
  // Stops here when the slot is empty, since the lines below dereference the run.
  ASSERT_TRUE(run);
  EXPECT_EQ(run->instrumental, "/s/a.wav");
  EXPECT_EQ(run->vocals, "/s/a-vocals.wav");
  // take empties the slot, so the same run cannot be handed out twice.
  EXPECT_FALSE(separation.take());
}

}  // namespace
