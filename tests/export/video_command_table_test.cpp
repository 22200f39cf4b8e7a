// The command table of the video export: names, threads, argument preparation and the
// records' decoders, through the dispatcher.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/command_cases.hpp"

namespace {

using shell::Json;
using testing_support::Accepted;
using testing_support::ArgRefusal;
using testing_support::CommandCase;
using testing_support::missing_state;
using testing_support::object;
using testing_support::Refused;
using testing_support::with;
using testing_support::without;
using velmiran::Runs;

// A complete set of metadata. The cases below change or drop one key of a copy, so a refusal can
// only come from that key. It must stay above `commands`, which copies it while the file's globals
// are initialized in order.
const Json band = Json::parse(R"({"bandHeight": 120, "viewportWidth": 1000,
    "sidebarWidth": 200, "pixelsPerSecond": 100, "playheadRatio": 0.25,
    "playheadColor": [255, 0, 0], "playheadWidth": 2, "backgroundColor": [20, 20, 20],
    "rangeStart": 2000, "rangeEnd": 7000})");

// A configuration that decodes as it stands. It leaves out `videoBgBlur` and `bandScaleY`, which
// may be absent, and gives `videoBitrateKbps` as null, which that key allows. The nested stem mix
// and watermark are written as objects here; cases below give them as arrays.
const Json config = Json::parse(R"({"videoSourcePath": "/v.mp4", "outputPath": "/o.mp4",
    "width": 1920, "height": 1080, "fps": 25, "encoder": "auto", "quality": "ultra",
    "videoBitrateKbps": null, "videoVolume": 1, "totalFrames": 250, "inPoint": 12.5,
    "bandHeight": 240, "bandY": 840, "videoDrawX": -40, "videoDrawY": 0,
    "videoDrawWidth": 2000, "videoDrawHeight": 840, "videoCropX": 7, "bgColorR": 0,
    "bgColorG": 0, "bgColorB": 255, "audioTrackIndices": [],
    "stemMix": {"stems": [{"filePath": "/s.wav", "volume": 0.5}], "useOriginalAudio": true,
                "originalVolume": 1, "silent": false},
    "watermark": {"xPct": 80, "yPct": 5, "widthPct": 10, "opacity": 0.7}})");

// A raw body for the three commands that take bytes and not JSON arguments.
const shell::Bytes some_bytes{0, 0, 0, 0, 1, 0, 0, 0, 255, 0, 0, 255};

// Runs the commands with their states in place, so that a refusal comes from the arguments. The
// tests without states are in the `VideoExportCommandStates` suite.
class VideoExportCommands : public ::testing::Test {
 protected:
  // `app_` is already built when this body runs, since members are constructed first.
  VideoExportCommands() { testing_support::manage_media_states(app_); }

  shell::App app_{testing_support::embedded_context(), {}};
};

// Each row gives a command's name, where it runs and a body of the shape it takes.
// `cancel_shot_detection` alone runs on the main thread. `run_video_export` needs no arguments
// because it works on the job that `start_video_export` left in the state.
const CommandCase commands[] = {
    {"append_band_tile", Runs::task, some_bytes},
    {"cancel_shot_detection", Runs::main_thread, Json::object()},
    {"cancel_video_clip_extract", Runs::task, Json::object()},
    {"cancel_video_export", Runs::task, Json::object()},
    {"cleanup_chunk_dir", Runs::task, object(R"({"dir": "/tmp/velmiran-chunks-1"})")},
    {"concat_video_chunks", Runs::task,
     object(R"({"chunkPaths": ["/a.mp4", "/b.mp4"], "outputPath": "/o.mp4"})")},
    {"delete_project_clip_file", Runs::task,
     object(R"({"projectId": "p", "filename": "extrait-1.mp4"})")},
    {"delete_project_clips", Runs::task, object(R"({"projectId": "p"})")},
    {"detect_shots", Runs::task,
     object(R"({"videoPath": "/v.mp4", "threshold": 0.3, "durationSeconds": 60})")},
    {"detect_video_encoders", Runs::task, Json::object()},
    {"init_band_data", Runs::task, Json{{"metadata", band}}},
    {"prepare_chunk_dir", Runs::task, object(R"({"chunkCount": 3})")},
    {"run_video_clip_extract", Runs::task,
     object(R"({"args": {"projectId": "p", "srcPath": "/v.mp4", "destFilename": "extrait-1.mp4",
                "startSec": 1, "endSec": 4.5, "sourceIsHdr": false}})")},
    {"run_video_export", Runs::task, Json::object()},
    {"set_band_sidebar", Runs::task, some_bytes},
    {"set_export_watermark", Runs::task, some_bytes},
    {"start_video_export", Runs::task, Json{{"config", config}}},
    {"video_preview_frame", Runs::task,
     object(R"({"args": {"srcPath": "/v.mp4", "timeSec": 3, "width": 320},
                "sourceIsHdr": false})")},
};

// A plain TEST, since the table is examined directly and no app is needed.
TEST(VideoExportCommandTable, HoldsTheseCommandsOnTheirThreads) {
  testing_support::expect_table_holds(velmiran::video_export_commands(), commands);
}

TEST_F(VideoExportCommands, IllFormedArgumentsAreRefusedBeforeTheCommand) {
  // Each row gives the command, the body, the argument at fault and the reason. The numbers sit
  // just past a limit or well over it: 4294967296 is 2^32, one more than a u32 holds, 256 is one
  // more than a u8 holds, and 3000000000 exceeds the i32 maximum of 2147483647. A fault inside the
  // metadata or the configuration is reported under the whole argument, `metadata` or `config`,
  // with the inner key at most in the text. Null is refused for `videoBgBlur` and `bandScaleY`,
  // although leaving them out is allowed.
  const ArgRefusal cases[] = {
      {"video_preview_frame", object(R"({"args": {"srcPath": "/v", "timeSec": 0, "width": 8}})"),
       "sourceIsHdr", "command video_preview_frame missing required key sourceIsHdr"},
      // Integer widths and kinds.
      {"prepare_chunk_dir", object(R"({"chunkCount": 1.5})"), "chunkCount",
       "invalid type: floating point `1.5`, expected u32"},
      {"prepare_chunk_dir", object(R"({"chunkCount": -1})"), "chunkCount",
       "invalid value: integer `-1`, expected u32"},
      {"prepare_chunk_dir", object(R"({"chunkCount": 4294967296})"), "chunkCount",
       "invalid value: integer `4294967296`, expected u32"},
      {"detect_shots", object(R"({"videoPath": "/v", "threshold": "0.3", "durationSeconds": 1})"),
       "threshold", "invalid type: string \"0.3\", expected f32"},
      // Band metadata and export configuration.
      {"init_band_data", Json{{"metadata", with(band, {{"playheadColor", {255, 0}}})}}, "metadata",
       "invalid length 2, expected an array of length 3"},
      {"init_band_data", Json{{"metadata", with(band, {{"backgroundColor", {256, 0, 0}}})}},
       "metadata", "invalid value: integer `256`, expected u8"},
      {"start_video_export", Json{{"config", without(config, {"audioTrackIndices"})}}, "config",
       "missing field `audioTrackIndices`"},
      {"start_video_export", Json{{"config", with(config, {{"videoBgBlur", nullptr}})}}, "config",
       "invalid type: null, expected a boolean"},
      {"start_video_export", Json{{"config", with(config, {{"bandScaleY", nullptr}})}}, "config",
       "invalid type: null, expected f64"},
      {"start_video_export", Json{{"config", with(config, {{"fps", 29.97}})}}, "config",
       "invalid type: floating point `29.97`, expected u32"},
      {"start_video_export", Json{{"config", with(config, {{"videoDrawX", 3000000000}})}}, "config",
       "invalid value: integer `3000000000`, expected i32"},
      {"start_video_export",
       Json{{"config", with(config, {{"watermark", {{"xPct", 1}, {"yPct", 1}}}})}}, "config",
       "missing field `widthPct`"},
      {"start_video_export", Json{{"config", with(config, {{"watermark", {1, 1, 20}}})}}, "config",
       "invalid length 3, expected struct WatermarkExportConfig with 4 elements"},
      {"start_video_export",
       Json{{"config", with(config, {{"stemMix", {Json::array({{"/a"}}), true, 1, false}}})}},
       "config", "invalid length 1, expected struct StemMixEntry with 2 elements"},
      {"run_video_clip_extract",
       object(R"({"args": {"projectId": "p", "srcPath": "/v", "destFilename": "c.mp4",
                  "startSec": "1", "endSec": 2, "sourceIsHdr": false}})"),
       "args", "invalid type: string \"1\", expected f64"},
  };
  // The structs may also be given as arrays in field order, and then the length counts: three
  // watermark values for four fields fail, as does a stem that has a path but no volume.
  testing_support::expect_refused(app_, cases);
}

TEST_F(VideoExportCommands, DefaultsNullsAndExtraKeysThatPass) {
  // These mark the other side of the refusals above: an integer passes where a float is expected,
  // unknown keys are ignored, and null stands for no stem mix or no watermark. A command without
  // arguments takes even a bare string as its body. The explicit `Json::array` matters: a braced
  // list of pairs that start with a string would become an object, {"/a": 1}, and not a list
  // holding one stem.
  const Accepted cases[] = {
      {"cancel_shot_detection", Json("x")},
      {"detect_shots", object(R"({"videoPath": "/v", "threshold": 2, "durationSeconds": 1,
                                  "bearerToken": null})")},
      {"start_video_export",
       Json{{"config", with(config, {{"stemMix", Json()}, {"watermark", Json()}})}}},
      {"start_video_export", Json{{"config", with(config, {{"future", {1, 2}}})}}},
      {"start_video_export",
       Json{{"config", with(config, {{"watermark", {1, 1, 20, 0.5}},
                                     {"stemMix", {Json::array({{"/a", 1}}), true, 1, false}}})}}},
  };
  testing_support::expect_accepted(app_, cases);
}

TEST_F(VideoExportCommands, RawBodyCommandsRefuseJson) {
  // The text names the kind of bytes expected, so each command has its own.
  const struct {
    const char* command;
    const char* refusal;
  } cases[] = {
      {"append_band_tile", "Données binaires de tuile attendues"},
      {"set_band_sidebar", "Données binaires sidebar attendues"},
      {"set_export_watermark", "Données binaires filigrane attendues"},
  };
  for (const auto& c : cases) {
    // An object, null and an array: no JSON body may pass for raw bytes, not even an empty one.
    for (const auto& body : {Json::object(), Json(), Json::array()}) {
      // The states are managed here, so the refusal comes from the body. Without them the same
      // commands report the missing state first, as the suite below shows.
      const auto answer = testing_support::call_command(app_, c.command, body);
      EXPECT_FALSE(answer.ok) << c.command;
      EXPECT_EQ(answer.value, c.refusal) << c.command << " " << body;
    }
  }
}

// Without any state, the first parameter in preparation order names the rejection.
TEST(VideoExportCommandStates, FirstParameterInOrderIsReported) {
  // Preparation stops at the first parameter that fails, so the message reveals the order.
  // `run_video_clip_extract` looks for its state first and never gets to the missing `args`.
  // `init_band_data` decodes `metadata` first: a valid band leads to the missing state, one
  // without `rangeEnd` to the decoding error. `concat_video_chunks` reads `chunkPaths` and
  // `outputPath` before it asks for `ffmpegState`. Reordering a command's parameters would change
  // these answers.
  const Refused cases[] = {
      {"run_video_clip_extract", Json::object(), missing_state("state", "run_video_clip_extract")},
      {"run_video_export", Json::object(), missing_state("state", "run_video_export")},
      {"append_band_tile", Json::object(), missing_state("state", "append_band_tile")},
      {"init_band_data", Json{{"metadata", band}}, missing_state("state", "init_band_data")},
      {"init_band_data", Json{{"metadata", without(band, {"rangeEnd"})}},
       "invalid args `metadata` for command `init_band_data`: missing field `rangeEnd`"},
      {"start_video_export", Json{{"config", config}},
       missing_state("state", "start_video_export")},
      {"start_video_export", object(R"({"config": []})"),
       "invalid args `config` for command `start_video_export`: invalid type: sequence, "
       "expected struct ExportConfig"},
      {"concat_video_chunks", object(R"({"chunkPaths": [], "outputPath": "/o"})"),
       missing_state("ffmpegState", "concat_video_chunks")},
      {"concat_video_chunks", object(R"({"chunkPaths": "/a", "outputPath": "/o"})"),
       "invalid args `chunkPaths` for command `concat_video_chunks`: invalid type: string "
       "\"/a\", expected a sequence"},
      {"concat_video_chunks", object(R"({"chunkPaths": ["/a"]})"),
       "invalid args `outputPath` for command `concat_video_chunks`: command concat_video_chunks "
       "missing required key outputPath"},
  };
  testing_support::expect_errors_without_states(cases);
}

TEST(VideoExportCommandStates, StartEmpty) {
  // A cancel flag raised from the start would stop the first run before it did anything, and a job
  // already present would make `run_video_export` work on an export nobody had started.
  auto exports = std::make_shared<velmiran::ExportState>();
  EXPECT_FALSE(exports->cancel->load());
  EXPECT_FALSE(exports->job.has_value());
  // The temporary state lives until the end of the full expression, so its flag can still be read
  // here.
  EXPECT_FALSE(velmiran::VideoClipState().cancel->load());
  EXPECT_FALSE(velmiran::ShotDetectionState().cancel->load());
}

}  // namespace
