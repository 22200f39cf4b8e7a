// The command table of speech and language services: its commands, the states they need and
// the arguments refused before they run, through the dispatcher.

#include <gtest/gtest.h>

#include "support/command_cases.hpp"

namespace {

using shell::Json;
using testing_support::invalid;
using testing_support::missing_state;
using testing_support::Refused;

TEST(SpeechCommandTable, HoldsTheseCommands) {
  // The names are listed in alphabetical order.
  testing_support::expect_table_names(
      velmiran::speech_commands(),
      {"cleanup_transcription_cache_orphans", "delete_temp_audio",
       "extract_audio_for_transcription", "grammar_check", "grammar_ensure_runtime",
       "grammar_runtime_status", "grammar_stop", "upload_audio_for_transcription"});
}

TEST(SpeechCommandStates, MissingStatesAreNamedByTheirKey) {
  // The arguments are empty objects, yet the expected error is about the state: a missing state is
  // reported ahead of the missing arguments.
  const Refused cases[] = {
      {"grammar_check", Json::object(), missing_state("state", "grammar_check")},
      {"grammar_stop", Json::object(), missing_state("state", "grammar_stop")},
  };
  testing_support::expect_errors_without_states(cases);
}

TEST(SpeechCommandTable, RefusedArguments) {
  shell::App app(testing_support::embedded_context(), {});
  // With the states in place, a refusal can only be about the arguments and not about a missing
  // state.
  testing_support::manage_production_states(app);
  // An unsigned 32-bit integer ends at 4294967295. 4294967296 is refused while decoding, but
  // 4294967295 passes and the command runs until it finds FFmpeg not initialized; that different
  // error is the proof that the largest value was accepted.
  const Refused cases[] = {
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
      // Lists of texts are strict.
      {"grammar_check", Json{{"text", "a"}, {"disabledRules", {"R1", 2}}},
       invalid("disabledRules", "grammar_check", "invalid type: integer `2`, expected a string")},
      // A raw body answers no key.
      {"delete_temp_audio", shell::Bytes{1, 2, 3},
       invalid("path", "delete_temp_audio",
               "command delete_temp_audio expected a value for key path but the IPC call used a "
               "bytes payload")},
  };
  testing_support::expect_errors(app, cases);
}

TEST(SpeechCommandStates, TheGrammarServerSlotHoldsOneServerUntilTaken) {
  EXPECT_FALSE(velmiran::GrammarServer{}.running());
  // Only the slot is tested, so the process pointers are null: running() tells whether the slot is
  // filled, not whether a process is alive.
  velmiran::GrammarServer grammar;
  EXPECT_TRUE(grammar.put({nullptr, 8081}));
  // A filled slot refuses a second server and keeps the first, which is why take() gives port 8081
  // below and then leaves the slot empty.
  EXPECT_FALSE(grammar.put({nullptr, 8082}));
  EXPECT_TRUE(grammar.running());
  const auto server = grammar.take();
  ASSERT_TRUE(server);
  EXPECT_EQ(server->port, 8081);
  EXPECT_FALSE(grammar.running());
  EXPECT_FALSE(grammar.take());
}

}  // namespace
