// The command table of the waveforms and thumbnails: names, threads, argument preparation and the
// records' decoders, through the dispatcher.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/command_cases.hpp"

namespace {

using testing_support::Accepted;
using testing_support::ArgRefusal;
using testing_support::CommandCase;
using testing_support::object;
using velmiran::Runs;

class MediaCacheCommands : public ::testing::Test {
 protected:
  // The app is already built when this body runs, so the states the commands need can be
  // registered on it.
  MediaCacheCommands() { testing_support::manage_media_states(app_); }

  shell::App app_{testing_support::embedded_context(), {}};
};

// Each entry gives a command's name, where it runs and arguments in the form the page sends, with
// camelCase keys. The list is compared with the real table, so a command added, renamed or moved
// to another thread has to be changed here too.
const CommandCase commands[] = {
    {"clear_project_thumbnail_lock", Runs::task, object(R"({"projectId": "p"})")},
    {"delete_thumbnail", Runs::task, object(R"({"projectId": "p"})")},
    {"delete_waveform_cache", Runs::task, object(R"({"projectId": "p"})")},
    {"extract_video_frames", Runs::task,
     object(R"({"videoPath": "/v.mp4", "projectId": "p", "count": 1})")},
    {"get_or_generate_thumbnail", Runs::task,
     object(R"({"videoPath": "", "projectId": "p", "cachedOnly": true})")},
    {"get_waveform_cache_info", Runs::task, object(R"({"projectId": "p", "kind": "voice"})")},
    {"get_waveform_tiles", Runs::task,
     object(R"({"projectId": "p", "tileIndices": [0, 3], "kind": "mix"})")},
    {"save_waveform_cache", Runs::task,
     object(R"({"projectId": "p", "payload": {"sourcePath": "/v.mp4", "tileDuration": 30,
                "peaksPerSec": 500, "tiles": ["AACAPw==", ""]}})")},
    {"set_custom_project_thumbnail", Runs::task,
     object(R"({"projectId": "p", "sourceImagePath": "/i.png"})")},
    {"set_project_thumbnail_from_frame", Runs::task,
     object(R"({"videoPath": "/v.mp4", "projectId": "p", "frameTime": 12.5})")},
};

TEST(MediaCacheCommandTable, HoldsTheseCommandsOnTheirThreads) {
  testing_support::expect_table_holds(velmiran::media_cache_commands(), commands);
}

TEST_F(MediaCacheCommands, IllFormedArgumentsAreRefusedBeforeTheCommand) {
  // Each refusal names the top-level argument, even when the fault lies deeper: the text "1"
  // inside the array is reported under tileIndices, and the absent tiles field under payload. The
  // wording of the reason is part of what is checked.
  const ArgRefusal cases[] = {
      {"get_waveform_tiles", object(R"({"projectId": "p", "tileIndices": [0, "1"]})"),
       "tileIndices", "invalid type: string \"1\", expected u32"},
      {"save_waveform_cache",
       object(R"({"projectId": "p", "payload": {"sourcePath": "/v", "tileDuration": 30,
                  "peaksPerSec": 500}})"),
       "payload", "missing field `tiles`"},
  };
  testing_support::expect_refused(app_, cases);
}

// A null kind has to be accepted just like an optional argument that is left out.
TEST_F(MediaCacheCommands, DefaultsNullsAndExtraKeysThatPass) {
  const Accepted cases[] = {
      // Optional arguments given as null.
      {"get_waveform_cache_info", object(R"({"projectId": "p", "kind": null})")},
  };
  testing_support::expect_accepted(app_, cases);
}

TEST(MediaCacheCommandStates, StartEmpty) {
  // The jobs sit behind a pointer, so this also needs a fresh state to come with its job table
  // already allocated.
  EXPECT_TRUE(velmiran::WaveformState().jobs->jobs.empty());
}

}  // namespace
