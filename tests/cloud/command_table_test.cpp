// The command table of cloud media and sharing: its commands, the states they need and the
// arguments refused before they run, through the dispatcher.

#include <gtest/gtest.h>

#include "support/command_cases.hpp"

namespace {

using shell::Json;
using testing_support::invalid;
using testing_support::missing_state;
using testing_support::Refused;

// The list is compared with the names the table itself reports, so a command added to or dropped
// from cloud_commands() has to be changed here too.
TEST(CloudCommandTable, HoldsTheseCommands) {
  testing_support::expect_table_names(
      velmiran::cloud_commands(),
      {"cancel_cloud_media_download", "cleanup_cloud_media_download", "download_cloud_media",
       "download_cloud_thumbnail", "download_cloud_waveform", "upload_cloud_thumbnail",
       "upload_cloud_waveform", "upload_project_media", "upload_share_video"});
}

// The payloads are empty objects, so download_cloud_media lacks its `args` record as well as its
// state. The expected refusal still names the state, which fixes the order: states are looked up
// before arguments are read.
TEST(CloudCommandStates, MissingStatesAreNamedByTheirKey) {
  const Refused cases[] = {
      {"cancel_cloud_media_download", Json::object(),
       missing_state("state", "cancel_cloud_media_download")},
      {"download_cloud_media", Json::object(), missing_state("state", "download_cloud_media")},
      {"upload_share_video", Json::object(), missing_state("ffmpegState", "upload_share_video")},
  };
  testing_support::expect_errors_without_states(cases);
}

TEST(CloudCommandTable, RefusedArguments) {
  shell::App app(testing_support::embedded_context(), {});
  // With the states in place, the refusals below can only come from the arguments.
  testing_support::manage_production_states(app);
  // Three ways to be wrong: a field left out, a string where the record belongs, and a field of
  // the wrong type. In the last one the other fields are filled in with strings, so `kind` being
  // the integer 1 is all there is to refuse.
  const Refused cases[] = {
      // Records under one key.
      {"download_cloud_media", Json{{"args", {{"projectId", "p1"}}}},
       invalid("args", "download_cloud_media", "missing field `videoUrl`")},
      {"download_cloud_thumbnail", Json{{"args", "p1"}},
       invalid("args", "download_cloud_thumbnail",
               "invalid type: string \"p1\", expected struct DownloadCloudThumbnailArgs")},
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
  testing_support::expect_errors(app, cases);
}

TEST(CloudCommandStates, StartLowered) {
  EXPECT_FALSE(velmiran::CloudDownloadState{}.cancel->load());
}

}  // namespace
