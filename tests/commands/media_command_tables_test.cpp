// The command table of the FFmpeg and proxy, audio bridge, waveform and thumbnail, and video
// export subsystems: names, threads, argument and state preparation, and the records' decoders.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>

#include "audio_bridge/relay/relay.hpp"
#include "audio_bridge/state.hpp"
#include "commands/table.hpp"
#include "export/shot_detection.hpp"
#include "export/video_clip.hpp"
#include "export/video_export.hpp"
#include "ffmpeg/setup.hpp"
#include "media_server/server.hpp"
#include "proxy/states.hpp"
#include "support/app_support.hpp"

namespace {

using shell::Json;
using testing_support::Answer;
using testing_support::SentInvoke;
using velmiran::Runs;

// The start of the answer given by a command that has no implementation. The tests append the
// command name with nothing between, so the trailing space belongs to the text. The tests compare
// the result in full, so a change of wording in the dispatcher has to be made here too.
const std::string not_available = "Fonction non disponible dans cette version : ";

// A complete selection with all five of its keys, used as it stands for valid calls and as the
// base for with() and without(). The two channels, the sample rate and the fixed buffer of 256
// frames each have a refusal case that spoils just that part, so this base itself has to decode.
const Json selection = Json::parse(R"({"host": "alsa", "deviceKey": "alsa:default",
    "channels": [0, 1], "sampleRate": 48000, "buffer": {"kind": "fixed", "frames": 256}})");

// A plan with its eight keys and one source with its ten. The numbers agree with one another:
// 480000 frames at 48000 per second last 10 seconds, and the source starts at frame 0 and covers
// all 480000. Tests that expect one refusal change or drop keys of this plan, so another mistake
// in it could be reported in place of the one they look for.
const Json plan = Json::parse(R"({"generation": 1, "projectId": "p", "sampleRate": 48000,
    "speed": 1, "durationFrames": 480000, "masterGain": 0.8, "muted": false,
    "sources": [{"id": "base:0", "mediaKey": "m0", "audioIndex": 0, "startFrame": 0,
                 "sourceStartFrame": 0, "frameCount": 480000, "gain": 1, "pan": -0.5,
                 "preservePitch": true, "envelope": [[0, 1], [2.5, 0.25]]}]})");

// Band metadata with every key the tests rely on. The two colours are lists of exactly three
// numbers from 0 to 255. The tests break this by giving two numbers or the value 256, and they
// drop rangeEnd to show that the metadata is decoded before the state is looked up.
const Json band = Json::parse(R"({"bandHeight": 120, "viewportWidth": 1000,
    "sidebarWidth": 200, "pixelsPerSecond": 100, "playheadRatio": 0.25,
    "playheadColor": [255, 0, 0], "playheadWidth": 2, "backgroundColor": [20, 20, 20],
    "rangeStart": 2000, "rangeEnd": 7000})");

// An export configuration whose geometry adds up: the band starts at 840 and is 240 high, which
// ends at the frame height of 1080, and 250 frames at 25 per second last 10 seconds. videoDrawX is
// negative on purpose, since that field is signed. videoBgBlur and bandScaleY are left out because
// they may be absent, although an explicit null for either is refused. stemMix and watermark, in
// contrast, may be null.
const Json config = Json::parse(R"({"videoSourcePath": "/v.mp4", "outputPath": "/o.mp4",
    "width": 1920, "height": 1080, "fps": 25, "encoder": "auto", "quality": "ultra",
    "videoBitrateKbps": null, "videoVolume": 1, "totalFrames": 250, "inPoint": 12.5,
    "bandHeight": 240, "bandY": 840, "videoDrawX": -40, "videoDrawY": 0,
    "videoDrawWidth": 2000, "videoDrawHeight": 840, "videoCropX": 7, "bgColorR": 0,
    "bgColorG": 0, "bgColorB": 255, "audioTrackIndices": [],
    "stemMix": {"stems": [{"filePath": "/s.wav", "volume": 0.5}], "useOriginalAudio": true,
                "originalVolume": 1, "silent": false},
    "watermark": {"xPct": 80, "yPct": 5, "widthPct": 10, "opacity": 0.7}})");

// Takes the base by value, so the shared constants above stay as they are from test to test.
Json with(Json base, const Json& changes) {
  // update() replaces top-level keys whole and does not merge nested objects. With {"buffer":
  // {"kind": "fixed"}} over the selection, the old 256 frames are gone, which is how the "missing
  // field `frames`" case comes about. A key that the base lacks is added, which gives the
  // unknown-field cases.
  base.update(changes);
  return base;
}

// Also works on a copy. When several keys are dropped, the refusal is expected to name the first
// missing one in the record's own order: without projectId and muted, a plan is refused for
// projectId.
Json without(Json base, std::initializer_list<const char*> keys) {
  // Erasing a key that is not there does nothing, so a misspelt key here leaves the base valid and
  // shows up later as a refusal that did not come.
  for (const auto* key : keys) base.erase(key);
  return base;
}

// Parses any JSON text, not just objects: one plan case passes an array through it. Malformed text
// throws. For the table of commands below, that happens while globals are initialised, before any
// test runs, and ends the program.
Json object(const char* text) {
  return Json::parse(text);
}

// Every state these commands ask for, as start-up and the setup hook register them.
void manage_states(shell::App& app) {
  // A state left out of this list changes what the fixture's tests see. Commands that prepare that
  // state before their arguments then answer "state not managed for field" instead of the refusal
  // or result that is expected, as the stateless test further down shows.
  app.manage(std::make_shared<velmiran::FfmpegState>());
  app.manage(std::make_shared<velmiran::ExportState>());
  app.manage(std::make_shared<velmiran::NativeAudioState>());
  app.manage(std::make_shared<velmiran::MediaRelay>("http://127.0.0.1:9"));
  app.manage(std::make_shared<velmiran::VideoClipState>());
  app.manage(std::make_shared<velmiran::ShotDetectionState>());
  app.manage(std::make_shared<velmiran::ProxyState>());
  app.manage(std::make_shared<velmiran::HwAccelState>());
  app.manage(std::make_shared<velmiran::WaveformState>());
  // The cache root lies in the system's temporary directory, so that the proxy commands sent by
  // these tests work on a folder of their own and not on a user's cache.
  app.manage(std::make_shared<velmiran::ProxyCache>(std::filesystem::temp_directory_path() /
                                                    "velmiran-media-tables-proxy"));
  app.manage(std::make_shared<velmiran::MediaServerState>());
}

// Sends one invoke and waits for its answer. The fixture's method of the same name passes its own
// application to this function, while the stateless test calls it directly with an application
// that has no states.
Answer call(shell::App& app, const std::string& command, shell::Body body) {
  SentInvoke sent(app, command, std::move(body));
  // An unknown command is recorded as a failure with its name, but the function goes on, so the
  // caller's loop still reaches its remaining cases.
  EXPECT_TRUE(sent.handled()) << command;
  // wait() gives an empty optional when no answer comes in time. The substitute is a failed answer
  // with a text that matches no expected refusal, so a comparison in the caller fails with a
  // readable value and nothing dereferences an empty optional.
  return sent.wait().value_or(Answer{false, "no answer in time"});
}

// GoogleTest builds a new fixture object for each test, so each one gets a fresh application and
// fresh states. Within one test, though, all the cases share them, and a case that changes a state
// is seen by the cases after it.
class MediaCommandTables : public ::testing::Test {
 protected:
  // Members are constructed before the constructor's body runs, so app_ is ready here even though
  // it is declared further down. With the states in place, ill-formed arguments are what gets
  // reported for commands that look up a state first.
  MediaCommandTables() { manage_states(app_); }

  Answer call(const std::string& command, shell::Body body) {
    // The leading :: is needed because this method hides the free function of the same name.
    // Without it the name would resolve to the method itself, which takes two arguments and not
    // three. The qualified name still finds a function in the unnamed namespace.
    return ::call(app_, command, std::move(body));
  }

  shell::App app_{testing_support::embedded_context(), {}};
};

// One row of the command list: the name as it is invoked, the thread the contract gives it, and a
// body it accepts. The body holds either JSON or raw bytes, which lets commands with a binary
// payload share the table with the others.
struct CommandCase {
  const char* name;
  Runs runs;
  shell::Body body;  // valid arguments
};

// The body for the three commands in the table that take raw bytes instead of JSON arguments: the
// band tile, the sidebar and the watermark.
const shell::Bytes some_bytes{0, 0, 0, 0, 1, 0, 0, 0, 255, 0, 0, 255};

// The reference list that the tables in the program are checked against. A new command needs a row
// here, a new total in the names test, and an entry in built() once it has an implementation. The
// rows copy selection, plan, band, config and some_bytes, and globals in one source file are
// initialised from top to bottom, so this table has to stay below them.
const CommandCase commands[] = {
    // FFmpeg toolchain and video proxies
    {"ffmpeg_ensure_ready", Runs::task, Json::object()},
    {"proxy_add_stem_rendition", Runs::task,
     object(R"({"args": {"sourceKey": "k", "sourcePath": "/v.mp4", "stemId": "s1",
                "stemPath": "/s1.wav", "allStems": [{"stemId": "s1", "path": "/s1.wav"}]}})")},
    {"proxy_cancel_generation", Runs::main_thread, object(R"({"jobId": "k-p"})")},
    {"proxy_cancel_waveform_extraction", Runs::main_thread, object(R"({"jobId": "wf-0-1"})")},
    {"proxy_clear_remux", Runs::main_thread, object(R"({"sourcePath": "/v.mp4"})")},
    {"proxy_extract_subtitle_track", Runs::main_thread,
     object(R"({"sourcePath": "/v.mkv", "subtitleIndex": 0, "codec": "subrip"})")},
    {"proxy_get_cache_size_limit", Runs::main_thread, Json::object()},
    {"proxy_invalidate", Runs::main_thread, object(R"({"sourceKey": "k"})")},
    {"proxy_list_cache", Runs::main_thread, Json::object()},
    {"proxy_probe_video", Runs::main_thread, object(R"({"sourcePath": "/v.mp4"})")},
    {"proxy_purge_all", Runs::main_thread, Json::object()},
    {"proxy_resolve_video_for_playback", Runs::main_thread,
     object(R"({"sourcePath": "/v.mp4", "hint": {"sourceKey": "k", "proxyFilename": "k/m.m3u8"},
                "stems": [{"stemId": "s", "path": "/s.wav"}], "videoOnly": true})")},
    {"proxy_set_cache_size_limit", Runs::main_thread, object(R"({"bytes": 21474836480})")},
    {"proxy_start_generation", Runs::main_thread,
     object(R"({"args": {"sourcePath": "/v.mp4", "projectId": "p", "maxHeight": 720,
                "crf": 25}})")},
    {"proxy_start_remux", Runs::main_thread,
     object(R"({"args": {"sourcePath": "/v.mp4", "projectId": "p", "stemPaths": [],
                "videoOnly": false}})")},
    {"proxy_start_share_generation", Runs::main_thread,
     object(R"({"args": {"sourcePath": "/v.mp4", "projectId": "p"}})")},
    {"proxy_start_waveform_extraction", Runs::main_thread,
     object(R"({"args": {"sourcePath": "/v.mp4", "secondarySourcePath": null,
                "tileDurationSec": 30, "peaksPerSec": 500}})")},
    // Native audio playback bridge
    {"audio_close_probe", Runs::task, object(R"({"generation": 5})")},
    {"audio_cloud_set_auth", Runs::main_thread, object(R"({"token": "t"})")},
    {"audio_completion_sound", Runs::task, Json{{"selection", selection}}},
    {"audio_configure_output", Runs::task, Json{{"selection", selection}, {"generation", 7}}},
    {"audio_list_outputs", Runs::task, object(R"({"host": "alsa"})")},
    {"audio_output_capabilities", Runs::task, Json{{"selection", selection}}},
    {"audio_playback_close", Runs::task, object(R"({"id": "p"})")},
    {"audio_playback_command", Runs::task,
     object(R"({"id": "p", "command": {"kind": "seek", "seconds": 1.5}})")},
    {"audio_playback_open", Runs::task, Json{{"path", "/a.wav"}, {"selection", selection}}},
    {"audio_playback_release", Runs::task, Json::object()},
    {"audio_playback_snapshot", Runs::task, object(R"({"id": "p"})")},
    {"audio_project_envelope", Runs::task,
     object(R"({"id": "p", "update": {"projectId": "p", "sourceId": "base:0",
                "envelope": [[0, 1], [2.5, 0.5]]}})")},
    {"audio_project_mix", Runs::task, Json{{"id", "p"}, {"plan", plan}}},
    {"audio_project_open", Runs::task,
     Json{{"projectId", "p"}, {"duration", 60.5}, {"fps", 25}, {"selection", selection}}},
    {"audio_project_register", Runs::task, object(R"({"id": "p", "paths": ["/a.wav"]})")},
    {"audio_project_register_cloud", Runs::task,
     object(R"({"id": "p", "bundle": "b", "files": ["output_emb_0.m3u8"]})")},
    {"audio_reserve_output", Runs::main_thread, object(R"({"generation": 9})")},
    {"audio_set_recording_active", Runs::task, object(R"({"active": true})")},
    {"audio_snapshot", Runs::task, Json::object()},
    {"audio_test_output", Runs::task, Json::object()},
    // Waveforms and thumbnails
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
    // Video export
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

// Compares in both directions: a command missing from the program's tables and one that is there
// without a row above both make the sets differ. The order of commands within or between the
// tables does not matter.
TEST(MediaCommandTableNames, TablesHoldExactlyTheseCommands) {
  std::set<std::string> expected;
  for (const auto& c : commands) expected.insert(c.name);
  std::set<std::string> listed;
  // The four subsystem tables are merged into one set, so moving a command from one to another
  // passes this test. A name listed twice collapses to one entry and is not noticed by the
  // comparison.
  for (auto table : {velmiran::proxy_commands(), velmiran::audio_commands(),
                     velmiran::media_cache_commands(), velmiran::video_export_commands()}) {
    for (const auto& command : table.commands) listed.insert(std::string(command.name));
  }
  EXPECT_EQ(listed, expected);
  // The comparison above would still hold if the same command were removed from both sides. The
  // fixed total catches that, and it makes any addition or removal a deliberate edit here: 17 for
  // FFmpeg and proxies, 20 for audio, 10 for waveforms and thumbnails and 18 for export make 65.
  EXPECT_EQ(listed.size(), 65u);
}

// Commands of these subsystems that this version has; the others answer "not available".
bool built(std::string_view name) {
  // Built on the first call and kept. The views point at string literals, which live as long as
  // the program. An entry changes how two tests treat a command: the thread test does not send its
  // valid body, and the test of accepted forms looks for the absence of an argument refusal
  // instead of the exact "not available" text. The spelling has to match the table's, since an
  // unmatched name simply has no effect.
  static const std::set<std::string_view> names = {"ffmpeg_ensure_ready",
                                                   "proxy_probe_video",
                                                   "proxy_resolve_video_for_playback",
                                                   "proxy_extract_subtitle_track",
                                                   "proxy_start_waveform_extraction",
                                                   "proxy_cancel_waveform_extraction",
                                                   "clear_project_thumbnail_lock",
                                                   "delete_thumbnail",
                                                   "delete_waveform_cache",
                                                   "extract_video_frames",
                                                   "get_or_generate_thumbnail",
                                                   "get_waveform_cache_info",
                                                   "get_waveform_tiles",
                                                   "save_waveform_cache",
                                                   "set_custom_project_thumbnail",
                                                   "set_project_thumbnail_from_frame",
                                                   "proxy_add_stem_rendition",
                                                   "proxy_cancel_generation",
                                                   "proxy_clear_remux",
                                                   "proxy_get_cache_size_limit",
                                                   "proxy_invalidate",
                                                   "proxy_list_cache",
                                                   "proxy_purge_all",
                                                   "proxy_set_cache_size_limit",
                                                   "proxy_start_generation",
                                                   "proxy_start_remux",
                                                   "proxy_start_share_generation",
                                                   "audio_cloud_set_auth",
                                                   "audio_close_probe",
                                                   "audio_completion_sound",
                                                   "audio_configure_output",
                                                   "audio_list_outputs",
                                                   "audio_output_capabilities",
                                                   "audio_reserve_output",
                                                   "audio_set_recording_active",
                                                   "audio_snapshot",
                                                   "audio_test_output",
                                                   "audio_playback_close",
                                                   "audio_playback_command",
                                                   "audio_playback_open",
                                                   "audio_playback_release",
                                                   "audio_playback_snapshot",
                                                   "audio_project_envelope",
                                                   "audio_project_mix",
                                                   "audio_project_open",
                                                   "audio_project_register",
                                                   "audio_project_register_cloud",
                                                   "append_band_tile",
                                                   "cancel_shot_detection",
                                                   "cancel_video_clip_extract",
                                                   "cancel_video_export",
                                                   "cleanup_chunk_dir",
                                                   "concat_video_chunks",
                                                   "delete_project_clip_file",
                                                   "delete_project_clips",
                                                   "detect_shots",
                                                   "detect_video_encoders",
                                                   "init_band_data",
                                                   "prepare_chunk_dir",
                                                   "run_video_clip_extract",
                                                   "run_video_export",
                                                   "set_band_sidebar",
                                                   "set_export_watermark",
                                                   "start_video_export",
                                                   "video_preview_frame"};
  return names.contains(name);
}

// Walks the reference list and checks that each name can be found and is bound to the thread its
// row states. The rest of the loop body is for commands outside built(), whose expected answer is
// known in advance.
TEST_F(MediaCommandTables, EveryCommandPreparesItsParametersThenIsNotAvailable) {
  for (const auto& c : commands) {
    const auto* command = velmiran::find_command(c.name);
    // An assertion and not an expectation, because the next line dereferences the pointer. It
    // leaves the whole test, so the rows after a missing command are not checked in that run.
    ASSERT_NE(command, nullptr) << c.name;
    // The table's own value goes through contract_thread() first, so what is compared is the
    // thread as the contract states it.
    EXPECT_EQ(velmiran::contract_thread(command->runs), c.runs) << c.name;
    // An implemented command would do its real work if it received the valid body from its row,
    // and its answer would not be the fixed text compared below, so the check ends with its name
    // and thread.
    if (built(c.name)) continue;
    SentInvoke sent(app_, c.name, c.body);
    ASSERT_TRUE(sent.handled()) << c.name;
    if (c.runs == Runs::main_thread) {
      // This has to be read before wait(), which gives a late answer time to arrive and would hide
      // the difference between an answer given during the call and one given afterwards.
      EXPECT_TRUE(sent.answered()) << c.name << " answered late";
    }
    const auto answer = sent.wait();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_FALSE(answer->ok) << c.name;
    EXPECT_EQ(answer->value, not_available + c.name);
  }
}

// One expected refusal of an argument. The command and the key appear in the fixed part of the
// message as well, so the reason holds just what follows them, and rejection() puts the three
// together.
struct Refusal {
  const char* command;
  shell::Body body;
  const char* key;     // the argument named by the rejection
  std::string reason;  // after "invalid args `<key>` for command `<command>`: "
};

// Builds the full text. For prepare_chunk_dir with a chunkCount of 1.5 it gives: invalid args
// `chunkCount` for command `prepare_chunk_dir`: invalid type: floating point `1.5`, expected u32.
std::string rejection(const Refusal& r) {
  return std::string("invalid args `") + r.key + "` for command `" + r.command + "`: " + r.reason;
}

// Covers the decoders' refusals one kind at a time. The exact text is the subject: it names the
// argument, the value found and the type or record expected, so renaming a field, changing a
// number's width or reordering a record's fields shows up here.
TEST_F(MediaCommandTables, IllFormedArgumentsAreRefusedBeforeTheCommand) {
  // Wraps any transport command, not just a seek, in the arguments of audio_playback_command. It
  // also takes a value that is no object at all, as the case with the plain string "play" does.
  const auto seek = [](const Json& command) { return Json{{"id", "p"}, {"command", command}}; };
  // Lays the change over the valid selection, so the changed key is the one thing the decoder can
  // object to.
  const auto selecting = [](const Json& changes) {
    return Json{{"selection", with(selection, changes)}};
  };
  // Number cases sit just outside the type. 4294967296 is one more than a u32 holds, 65536 one
  // more than a u16 and 256 one more than a u8, while 3000000000 is above the i32 limit of
  // 2147483647. Those and -1 are an "invalid value", but 1.5 and even 48000.0 are an "invalid
  // type", since a number written with a fraction is never taken as an integer. The body made of
  // the bytes "{}" is refused as bytes and is not parsed as JSON.
  const Refusal cases[] = {
      // The dispatcher's own texts.
      {"proxy_probe_video", Json::object(), "sourcePath",
       "command proxy_probe_video missing required key sourcePath"},
      {"proxy_probe_video", shell::Bytes{'{', '}'}, "sourcePath",
       "command proxy_probe_video expected a value for key sourcePath but the IPC call used a "
       "bytes payload"},
      {"video_preview_frame", object(R"({"args": {"srcPath": "/v", "timeSec": 0, "width": 8}})"),
       "sourceIsHdr", "command video_preview_frame missing required key sourceIsHdr"},
      // Integer widths and kinds.
      {"prepare_chunk_dir", object(R"({"chunkCount": 1.5})"), "chunkCount",
       "invalid type: floating point `1.5`, expected u32"},
      {"prepare_chunk_dir", object(R"({"chunkCount": -1})"), "chunkCount",
       "invalid value: integer `-1`, expected u32"},
      {"prepare_chunk_dir", object(R"({"chunkCount": 4294967296})"), "chunkCount",
       "invalid value: integer `4294967296`, expected u32"},
      {"get_waveform_tiles", object(R"({"projectId": "p", "tileIndices": [0, "1"]})"),
       "tileIndices", "invalid type: string \"1\", expected u32"},
      {"detect_shots", object(R"({"videoPath": "/v", "threshold": "0.3", "durationSeconds": 1})"),
       "threshold", "invalid type: string \"0.3\", expected f32"},
      // Proxy records.
      {"proxy_start_generation",
       object(R"({"args": {"projectId": "p", "maxHeight": 720, "crf": 25}})"), "args",
       "missing field `sourcePath`"},
      {"proxy_start_generation",
       object(R"({"args": {"sourcePath": "/v", "projectId": "p", "maxHeight": 720, "crf": 25,
                  "videoOnly": null}})"),
       "args", "invalid type: null, expected a boolean"},
      {"proxy_start_remux",
       object(R"({"args": {"sourcePath": "/v", "projectId": "p", "stemPaths": null}})"), "args",
       "invalid type: null, expected a sequence"},
      {"proxy_start_share_generation",
       object(
           R"({"args": {"sourcePath": "/v", "projectId": "p", "stemPaths": [{"stemId": "s"}]}})"),
       "args", "missing field `path`"},
      {"proxy_resolve_video_for_playback", object(R"({"sourcePath": "/v", "hint": "k"})"), "hint",
       "invalid type: string \"k\", expected struct ProxyHint"},
      // Array forms: a required value missing, one too many, a value of the wrong kind.
      {"proxy_start_generation", object(R"({"args": ["/v", "p", 720]})"), "args",
       "invalid length 3, expected struct StartProxyArgs with 5 elements"},
      {"proxy_start_generation", object(R"({"args": ["/v", "p", 720, 25, false, 1]})"), "args",
       "invalid length 6, expected fewer elements in array"},
      {"proxy_start_generation", object(R"({"args": ["/v", "p", 720, 25, null]})"), "args",
       "invalid type: null, expected a boolean"},
      {"proxy_add_stem_rendition", object(R"({"args": ["k", "/v", "s"]})"), "args",
       "invalid length 3, expected struct AddStemRenditionArgs with 5 elements"},
      {"proxy_add_stem_rendition", object(R"({"args": ["k", "/v", "s", 1]})"), "args",
       "invalid type: integer `1`, expected a string"},
      {"proxy_start_remux", object(R"({"args": ["/v"]})"), "args",
       "invalid length 1, expected struct StartRemuxArgs with 4 elements"},
      {"proxy_start_share_generation", object(R"({"args": ["/v", "p", [["s"]]]})"), "args",
       "invalid length 1, expected struct StemPathArg with 2 elements"},
      {"proxy_resolve_video_for_playback", object(R"({"sourcePath": "/v", "hint": []})"), "hint",
       "invalid length 0, expected struct ProxyHint with 2 elements"},
      // Output selections.
      {"audio_list_outputs", object(R"({"host": "WASAPI"})"), "host",
       "unknown variant `WASAPI`, expected one of `wasapi`, `asio`, `coreAudio`, `alsa`"},
      {"audio_list_outputs", object(R"({"host": {"asio": null, "alsa": null}})"), "host",
       "invalid value: map, expected map with a single key"},
      {"audio_list_outputs", object(R"({"host": 1})"), "host",
       "invalid type: integer `1`, expected string or map"},
      {"audio_completion_sound", selecting({{"label", "Casque"}}), "selection",
       "unknown field `label`, expected one of `host`, `deviceKey`, `channels`, `sampleRate`, "
       "`buffer`"},
      {"audio_completion_sound", selecting({{"channels", {0, 1, 2}}}), "selection",
       "invalid length 3, expected fewer elements in array"},
      {"audio_completion_sound", selecting({{"channels", {0}}}), "selection",
       "invalid length 1, expected an array of length 2"},
      {"audio_completion_sound", selecting({{"channels", {65536, 1}}}), "selection",
       "invalid value: integer `65536`, expected u16"},
      {"audio_completion_sound", selecting({{"buffer", {{"kind", "fixed"}}}}), "selection",
       "missing field `frames`"},
      {"audio_completion_sound", selecting({{"buffer", {{"kind", "auto"}}}}), "selection",
       "unknown variant `auto`, expected `default` or `fixed`"},
      {"audio_completion_sound", selecting({{"buffer", "default"}}), "selection",
       "invalid type: string \"default\", expected internally tagged enum BufferRequest"},
      // Mix plans and envelope updates.
      {"audio_project_mix", Json{{"id", "p"}, {"plan", with(plan, {{"sampleRate", 48000.0}})}},
       "plan", "invalid type: floating point `48000.0`, expected u32"},
      {"audio_project_mix", Json{{"id", "p"}, {"plan", without(plan, {"projectId", "muted"})}},
       "plan", "missing field `projectId`"},
      {"audio_project_mix", Json{{"id", "p"}, {"plan", with(plan, {{"extra", 1}})}}, "plan",
       "unknown field `extra`, expected one of `generation`, `projectId`, `sampleRate`, `speed`, "
       "`durationFrames`, `masterGain`, `muted`, `sources`"},
      {"audio_project_envelope", object(R"({"id": "p", "update": {"projectId": "p", "sourceId": "s",
                  "envelope": [[0, 1, 2]]}})"),
       "update", "invalid length 3, expected fewer elements in array"},
      // Transport commands.
      {"audio_playback_command", seek(Json::object()), "command", "missing field `kind`"},
      {"audio_playback_command", seek({{"kind", 2}}), "command",
       "invalid type: integer `2`, expected variant identifier"},
      {"audio_playback_command", seek({{"kind", "jump"}}), "command",
       "unknown variant `jump`, expected one of `play`, `pause`, `seek`, `rate`, `videoReady`, "
       "`videoAnchor`, `syncTempo`, `loop`, `gain`, `stopAt`"},
      {"audio_playback_command", seek({{"kind", "seek"}}), "command", "missing field `seconds`"},
      {"audio_playback_command", seek({{"kind", "seek"}, {"seconds", 1}, {"speed", 2}}), "command",
       "unknown field `speed`, expected `seconds`"},
      {"audio_playback_command", seek({{"kind", "videoReady"}, {"generation", 1}, {"at", 0}}),
       "command", "unknown field `at`, expected `generation` or `ready`"},
      {"audio_playback_command", seek({{"kind", "videoAnchor"}, {"generation", -1}}), "command",
       "invalid value: integer `-1`, expected u64"},
      {"audio_playback_command", seek({{"kind", "loop"}, {"range", {1}}}), "command",
       "invalid length 1, expected a tuple of size 2"},
      {"audio_playback_command", seek({{"kind", "gain"}, {"gain", true}}), "command",
       "invalid type: boolean `true`, expected f32"},
      {"audio_playback_command", seek("play"), "command",
       "invalid type: string \"play\", expected internally tagged enum SessionCommand"},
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
      {"save_waveform_cache",
       object(R"({"projectId": "p", "payload": {"sourcePath": "/v", "tileDuration": 30,
                  "peaksPerSec": 500}})"),
       "payload", "missing field `tiles`"},
  };
  // Array forms among these cases count positions. Three values for StartProxyArgs are too few
  // because the fourth is required, yet the message speaks of all 5 fields, including the optional
  // last one. A value of the wrong kind is found before a shortage: ["k", "/v", "s", 1] is refused
  // for the integer 1.
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.body);
    EXPECT_FALSE(answer.ok) << c.command;
    // The label is the command alone, since one of the bodies here is raw bytes and not JSON. To
    // tell apart two cases of one command, compare the expected text in the failure output.
    EXPECT_EQ(answer.value, rejection(c)) << c.command;
  }
}

// Objects are read member by member in document order; missing keys are named only after the
// last member. Arrays are read by position.
TEST_F(MediaCommandTables, AudioRecordsFailAtTheirFirstProblem) {
  // The parameter hides the global plan inside this lambda, so what is wrapped is the value passed
  // in, which may be an array, a string or an incomplete object.
  const auto mixing = [](const Json& plan) { return Json{{"id", "p"}, {"plan", plan}}; };
  // Takes JSON text, so that the order of the members is visible in the case itself. The order
  // decides the outcome in this test: {"kind": "seek", "seconds": "x", "volume": 1} is refused for
  // "x", while the same members with volume first are refused for the unknown field.
  const auto commanding = [](const char* command) {
    return Json{{"id", "p"}, {"command", Json::parse(command)}};
  };
  const auto updating = [](const char* update) {
    return Json{{"id", "p"}, {"update", Json::parse(update)}};
  };
  // Parses a whole selection instead of changing the valid one, because these cases depend on
  // which members come first or on the array form, neither of which an overlay on the global
  // constant can express.
  const auto selecting = [](const char* selection) {
    return Json{{"selection", Json::parse(selection)}};
  };
  // The same eight plan values by position: generation, projectId, sampleRate, speed,
  // durationFrames, masterGain, muted and sources. The list of sources is empty, so the decoder
  // has no nested record to object to and a case on the length fails on the length alone.
  const Json plan_array = {1, "p", 48000, 1, 480000, 0.8, false, Json::array()};
  // Makes a plan array of a chosen length. With 7 the sources are cut off and the record is too
  // short. With 9 the eight valid values are followed by a 1, so decoding gets through the whole
  // record before the surplus is reported.
  const auto plan_of = [&](std::size_t length) {
    Json items = Json::array();
    for (std::size_t index = 0; index < length; ++index) {
      // Both branches have to be of type Json for the conditional to give one type. The filler's
      // value does not matter, because the refusal of a surplus speaks only of the length.
      items.push_back(index < plan_array.size() ? plan_array[index] : Json(1));
    }
    return items;
  };
  // A source by position, with all ten values. The -1 in fourth place falls on startFrame, which
  // is unsigned, so the expected refusal is about that value and not about the length. The null at
  // the end stands where the envelope goes.
  const auto source_array = Json::parse(R"(["s", "m", 0, -1, 0, 10, 1, 0, false, null])");
  // The list of names that follows an unknown key, in the order in which the record declares its
  // fields and not in the order of the document. Two cases would differ from this if a field were
  // added to the plan or moved.
  const std::string plan_keys =
      "`generation`, `projectId`, `sampleRate`, `speed`, `durationFrames`, `masterGain`, "
      "`muted`, `sources`";
  // In {"muted": false, "generation": -1} six keys are missing, but -1 is reported because values
  // are decoded first. The pair with "extra" and "sampleRate" in both orders can pass only if Json
  // keeps the members in the order written. For the array form of a command the tag does not
  // count: ["seek"] has length 0, and ["syncTempo", 1, 1.0, 2] has length 3 where 2 are expected.
  const Refusal cases[] = {
      // A value that does not fit comes before the keys that are missing.
      {"audio_project_mix", mixing(object(R"({"sampleRate": 48000.0})")), "plan",
       "invalid type: floating point `48000.0`, expected u32"},
      {"audio_project_mix", mixing(object(R"({"muted": false, "generation": -1})")), "plan",
       "invalid value: integer `-1`, expected u64"},
      {"audio_project_mix", mixing(object(R"({"sources": [{"id": 1}]})")), "plan",
       "invalid type: integer `1`, expected a string"},
      {"audio_project_mix", mixing(object(R"({"sources": [{"startFrame": -1}]})")), "plan",
       "invalid value: integer `-1`, expected u64"},
      {"audio_project_mix", mixing(object(R"({"generation": 1, "muted": false})")), "plan",
       "missing field `projectId`"},
      // An unknown key fails where it stands: before later values, after earlier ones.
      {"audio_project_mix", mixing(object(R"({"extra": 1, "sampleRate": 1.5})")), "plan",
       "unknown field `extra`, expected one of " + plan_keys},
      {"audio_project_mix", mixing(object(R"({"sampleRate": 1.5, "extra": 1})")), "plan",
       "invalid type: floating point `1.5`, expected u32"},
      {"audio_project_envelope", updating(R"({"sourceId": "s", "pan": 0})"), "update",
       "unknown field `pan`, expected one of `projectId`, `sourceId`, `envelope`"},
      {"audio_completion_sound", selecting(R"({"host": "alsa", "label": "Casque"})"), "selection",
       "unknown field `label`, expected one of `host`, `deviceKey`, `channels`, `sampleRate`, "
       "`buffer`"},
      {"audio_completion_sound", selecting(R"({"channels": [0, "1"], "host": "WASAPI"})"),
       "selection", "invalid type: string \"1\", expected u16"},
      {"audio_completion_sound", selecting(R"({"host": "alsa", "channels": ["0"]})"), "selection",
       "invalid type: string \"0\", expected u16"},
      {"audio_completion_sound",
       selecting(R"({"buffer": {"other": [], "frames": "x", "kind": "fixed"}})"), "selection",
       "invalid type: string \"x\", expected u32"},
      // Transport commands: the tag first, wherever it stands, then the fields in order.
      {"audio_playback_command", commanding(R"({"kind": "seek", "seconds": "x", "volume": 1})"),
       "command", "invalid type: string \"x\", expected f64"},
      {"audio_playback_command", commanding(R"({"volume": 1, "kind": "seek", "seconds": "x"})"),
       "command", "unknown field `volume`, expected `seconds`"},
      {"audio_playback_command", commanding(R"({"seconds": "x", "kind": "jump"})"), "command",
       "unknown variant `jump`, expected one of `play`, `pause`, `seek`, `rate`, `videoReady`, "
       "`videoAnchor`, `syncTempo`, `loop`, `gain`, `stopAt`"},
      {"audio_playback_command", commanding(R"({"kind": "videoReady", "ready": 1})"), "command",
       "invalid type: integer `1`, expected a boolean"},
      {"audio_playback_command", commanding(R"({"kind": "videoReady", "ready": true})"), "command",
       "missing field `generation`"},
      {"audio_playback_command", commanding(R"({"kind": "videoAnchor", "generation": 1})"),
       "command", "missing field `seconds`"},
      {"audio_playback_command", commanding(R"({"kind": "videoReady", "generation": 2.0})"),
       "command", "invalid type: floating point `2.0`, expected u64"},
      {"audio_playback_command", commanding(R"({"kind": "loop", "range": [1, 2, 3]})"), "command",
       "invalid length 3, expected fewer elements in array"},
      // Array forms of transport commands.
      {"audio_playback_command", commanding("[]"), "command", "missing field `kind`"},
      {"audio_playback_command", commanding("[2]"), "command",
       "invalid type: integer `2`, expected variant identifier"},
      {"audio_playback_command", commanding(R"(["Play"])"), "command",
       "unknown variant `Play`, expected one of `play`, `pause`, `seek`, `rate`, `videoReady`, "
       "`videoAnchor`, `syncTempo`, `loop`, `gain`, `stopAt`"},
      {"audio_playback_command", commanding(R"(["seek"])"), "command",
       "invalid length 0, expected struct variant SessionCommand::Seek with 1 element"},
      {"audio_playback_command", commanding(R"(["seek", 1, 2])"), "command",
       "invalid length 2, expected 1 element in sequence"},
      {"audio_playback_command", commanding(R"(["gain"])"), "command",
       "invalid length 0, expected struct variant SessionCommand::Gain with 1 element"},
      {"audio_playback_command", commanding(R"(["loop"])"), "command",
       "invalid length 0, expected struct variant SessionCommand::Loop with 1 element"},
      {"audio_playback_command", commanding(R"(["stopAt"])"), "command",
       "invalid length 0, expected struct variant SessionCommand::StopAt with 1 element"},
      {"audio_playback_command", commanding(R"(["videoAnchor", 1])"), "command",
       "invalid length 1, expected struct variant SessionCommand::VideoAnchor with 3 elements"},
      {"audio_playback_command", commanding(R"(["syncTempo", 1, 1.0, 2])"), "command",
       "invalid length 3, expected 2 elements in sequence"},
      {"audio_playback_command", commanding(R"(["videoReady", 2.0])"), "command",
       "invalid type: floating point `2.0`, expected u64"},
      {"audio_playback_command", commanding(R"(["rate", "x", 1])"), "command",
       "invalid type: string \"x\", expected f64"},
      // Array forms of selections and buffer requests.
      {"audio_completion_sound", selecting(R"(["wasapi"])"), "selection",
       "invalid length 1, expected struct OutputSelection with 5 elements"},
      {"audio_completion_sound", selecting(R"(["alsa", null, [0, 1], null, ["default"], 1])"),
       "selection", "invalid length 6, expected fewer elements in array"},
      {"audio_completion_sound", selecting(R"(["alsa", 5])"), "selection",
       "invalid type: integer `5`, expected a string"},
      {"audio_completion_sound", selecting(R"(["alsa", null, [0, 1], null, []])"), "selection",
       "missing field `kind`"},
      {"audio_completion_sound", selecting(R"(["alsa", null, [0, 1], null, ["fixed"]])"),
       "selection",
       "invalid length 0, expected struct variant BufferRequest::Fixed with 1 element"},
      {"audio_completion_sound", selecting(R"(["alsa", null, [0, 1], null, ["fixed", 256, 1]])"),
       "selection", "invalid length 2, expected 1 element in sequence"},
      {"audio_completion_sound", selecting(R"(["alsa", null, [0, 1], null, ["auto"]])"),
       "selection", "unknown variant `auto`, expected `default` or `fixed`"},
      {"audio_completion_sound", selecting("1"), "selection",
       "invalid type: integer `1`, expected struct OutputSelection"},
      // Array forms of plans, sources and envelope updates.
      {"audio_project_mix", mixing(plan_of(7)), "plan",
       "invalid length 7, expected struct ProjectPlan with 8 elements"},
      {"audio_project_mix", mixing(plan_of(9)), "plan",
       "invalid length 9, expected fewer elements in array"},
      {"audio_project_mix", mixing(Json::array()), "plan",
       "invalid length 0, expected struct ProjectPlan with 8 elements"},
      {"audio_project_mix", mixing(object(R"([1, "p", 48000.0])")), "plan",
       "invalid type: floating point `48000.0`, expected u32"},
      {"audio_project_mix", mixing("p"), "plan",
       "invalid type: string \"p\", expected struct ProjectPlan"},
      {"audio_project_mix", mixing(with(plan, {{"sources", Json::array({source_array})}})), "plan",
       "invalid value: integer `-1`, expected u64"},
      {"audio_project_mix",
       mixing(with(plan, {{"sources", Json::array({Json::array({"s", "m"})})}})), "plan",
       "invalid length 2, expected struct ProjectSource with 10 elements"},
      {"audio_project_mix", mixing(with(plan, {{"sources", Json::array({5})}})), "plan",
       "invalid type: integer `5`, expected struct ProjectSource"},
      {"audio_project_envelope", updating(R"(["p", "s"])"), "update",
       "invalid length 2, expected struct ProjectEnvelope with 3 elements"},
      {"audio_project_envelope", updating(R"(["p", "s", null, 1])"), "update",
       "invalid length 4, expected fewer elements in array"},
      {"audio_project_envelope", updating(R"(["p", "s", [[0, 1, 2]]])"), "update",
       "invalid length 3, expected fewer elements in array"},
      {"audio_project_envelope", updating(R"(["p", "s", [[0]]])"), "update",
       "invalid length 1, expected an array of length 2"},
      {"audio_project_envelope", updating("1"), "update",
       "invalid type: integer `1`, expected struct ProjectEnvelope"},
  };
  // Each case is independent of the others, since the refusal is expected while the arguments are
  // decoded. The order of the rows has no meaning beyond their grouping.
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.body);
    EXPECT_FALSE(answer.ok) << c.command;
    // Many rows share a command, so the body is printed as well to identify the case. std::get
    // would throw for a body of raw bytes, which means that rows in this table have to hold JSON.
    // GoogleTest evaluates the streamed part just when the comparison fails, so a wrong row would
    // not show until then.
    EXPECT_EQ(answer.value, rejection(c)) << c.command << " " << std::get<Json>(c.body);
  }
}

// The counterpart of the refusal tests: forms that look doubtful but have to decode. An integer is
// fine for a floating-point field, as in the range [1, 2.5], and a gain of 1e40 is accepted
// although it is larger than a 32-bit float can hold. Unknown keys are ignored in a play command,
// in export and proxy records and beside a default buffer, whereas a seek command refuses them.
TEST_F(MediaCommandTables, DefaultsNullsAndExtraKeysThatPass) {
  // Json::array() in the last row is needed. In a braced list, a single pair that starts with a
  // string would turn into an object, so {{"/a", 1}} would mean {"/a": 1} and not a list with one
  // stem given by position. Note also that {"kind": "stopAt"} passes without a time, while the
  // array ["stopAt"] is refused, and that ["pause", 1, "x"] passes with its surplus values.
  const struct {
    const char* command;
    shell::Body body;
  } cases[] = {
      // No JSON argument: any body will do.
      {"audio_snapshot", shell::Bytes{1, 2, 3}},
      {"audio_snapshot", Json()},
      {"audio_snapshot", Json::array({1})},
      {"proxy_list_cache", shell::Bytes{}},
      {"cancel_shot_detection", Json("x")},
      // A missing, null or empty token clears the relay's.
      {"audio_cloud_set_auth", Json::object()},
      {"audio_cloud_set_auth", object(R"({"token": null})")},
      {"audio_cloud_set_auth", object(R"({"token": ""})")},
      // Optional arguments given as null.
      {"get_waveform_cache_info", object(R"({"projectId": "p", "kind": null})")},
      {"detect_shots", object(R"({"videoPath": "/v", "threshold": 2, "durationSeconds": 1,
                                  "bearerToken": null})")},
      {"proxy_resolve_video_for_playback",
       object(R"({"sourcePath": "/v", "hint": null, "stems": null, "videoOnly": null})")},
      {"start_video_export",
       Json{{"config", with(config, {{"stemMix", Json()}, {"watermark", Json()}})}}},
      // Keys a record does not know, where it ignores them.
      {"proxy_start_generation",
       object(R"({"args": {"sourcePath": "/v", "projectId": "p", "maxHeight": 540, "crf": 28,
                  "preset": "low"}, "extra": 1})")},
      {"start_video_export", Json{{"config", with(config, {{"future", {1, 2}}})}}},
      {"audio_completion_sound",
       Json{{"selection", with(selection, {{"buffer", {{"kind", "default"}, {"frames", 64}}}})}}},
      {"audio_playback_command", object(R"({"id": "p", "command": {"kind": "play", "at": 1}})")},
      // Other accepted forms.
      {"audio_list_outputs", object(R"({"host": {"asio": null}})")},
      {"audio_completion_sound",
       Json{{"selection", with(selection, {{"deviceKey", nullptr}, {"sampleRate", nullptr}})}}},
      {"audio_completion_sound",
       Json{{"selection", without(selection, {"deviceKey", "sampleRate"})}}},
      {"audio_playback_command", object(R"({"id": "p", "command": {"kind": "stopAt"}})")},
      {"audio_playback_command",
       object(R"({"id": "p", "command": {"kind": "loop", "range": [1, 2.5]}})")},
      {"audio_playback_command",
       object(R"({"id": "p", "command": {"kind": "gain", "gain": 1e40}})")},
      {"audio_project_envelope",
       object(R"({"id": "p", "update": {"projectId": "p", "sourceId": "s", "envelope": []}})")},
      // Array forms.
      {"audio_playback_command", object(R"({"id": "p", "command": ["seek", 2.5]})")},
      {"audio_playback_command", object(R"({"id": "p", "command": ["play"]})")},
      {"audio_playback_command", object(R"({"id": "p", "command": ["pause", 1, "x"]})")},
      {"audio_completion_sound",
       object(R"({"selection": ["wasapi", null, [0, 1], null, ["fixed", 256]]})")},
      {"audio_project_envelope", object(R"({"id": "p", "update": ["p", "s", [[0, 1]]]})")},
      {"audio_project_mix", object(R"({"id": "p", "plan": [1, "p", 48000, 1, 480000, 0.8, false,
                  [["s", "m", 0, 0, 0, 10, 1, 0, false, null]]]})")},
      {"proxy_start_generation", object(R"({"args": ["/v", "p", 720, 25]})")},
      {"proxy_start_generation", object(R"({"args": ["/v", "p", 720, 25, true]})")},
      {"proxy_add_stem_rendition", object(R"({"args": ["k", "/v", "s", "/s.wav"]})")},
      {"proxy_add_stem_rendition",
       object(R"({"args": ["k", "/v", "s", "/s.wav", [["s", "/s.wav"], {"stemId": "m",
                  "path": "/m.wav"}]]})")},
      {"proxy_start_remux", object(R"({"args": ["/v", "p"]})")},
      {"proxy_start_remux", object(R"({"args": ["/v", "p", [], true]})")},
      {"proxy_start_share_generation", object(R"({"args": ["/v", "p", [["s", "/s.wav"]]]})")},
      {"proxy_resolve_video_for_playback", object(R"({"sourcePath": "/v", "hint": ["k", "f"]})")},
      {"start_video_export",
       Json{{"config", with(config, {{"watermark", {1, 1, 20, 0.5}},
                                     {"stemMix", {Json::array({{"/a", 1}}), true, 1, false}}})}}},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.body);
    // An implemented command goes on to run after decoding, and it may well fail for another
    // reason, such as a source path that does not exist. Success or failure is therefore not
    // checked here, just that the answer is no refusal of the arguments.
    if (built(c.command)) {
      // is_string() has to come first: a successful answer can be an object, a number or null, and
      // get<std::string>() throws on those. The prefix is the one that rejection() builds, so the
      // two have to change together.
      EXPECT_FALSE(answer.value.is_string() &&
                   answer.value.get<std::string>().starts_with("invalid args"))
          << c.command << ": " << answer.value;
    } else {
      EXPECT_EQ(answer.value, not_available + c.command) << c.command;
    }
  }
}

// These commands answer JSON with a sentence of their own and not with the "invalid args" form, so
// rejection() is of no use here. The fixture's states matter too: without them append_band_tile
// answers that its state is missing, before it looks at the kind of body.
TEST_F(MediaCommandTables, RawBodyCommandsRefuseJson) {
  const struct {
    const char* command;
    const char* refusal;
  } cases[] = {
      {"append_band_tile", "Données binaires de tuile attendues"},
      {"set_band_sidebar", "Données binaires sidebar attendues"},
      {"set_export_watermark", "Données binaires filigrane attendues"},
  };
  for (const auto& c : cases) {
    // An empty object, null and an empty array: being empty does not make a JSON body count as an
    // empty payload of bytes.
    for (const auto& body : {Json::object(), Json(), Json::array()}) {
      const auto answer = call(c.command, body);
      EXPECT_FALSE(answer.ok) << c.command;
      EXPECT_EQ(answer.value, c.refusal) << c.command << " " << body;
    }
  }
}

// Without any state, the first parameter in preparation order names the rejection.
TEST(MediaCommandTableStates, FirstParameterInOrderIsReported) {
  // A local application without states, which is why this is a plain TEST and not one on the
  // fixture, whose constructor registers them all.
  shell::App app(testing_support::embedded_context(), {});
  // The field is the name of the command's parameter, such as "ffmpegState" or "relay", and not
  // the type of the state. Renaming that parameter in a command changes this text.
  const auto missing_state = [](const char* key, const char* command) {
    return std::string("state not managed for field `") + key + "` on command `" + command +
           "`. You must call `.manage()` before using this command";
  };
  // Holds the complete error, because a missing state and a bad argument have messages of
  // different shapes, and this test has to tell which of them comes first.
  const struct {
    const char* command;
    Json body;
    // The order differs between commands. proxy_probe_video with an empty body lacks sourcePath as
    // well but reports its state, so the state comes first. concat_video_chunks goes the other
    // way: a bad chunkPaths or a missing outputPath is reported, and ffmpegState appears only when
    // both are right. The empty array for "config" also shows that ExportConfig has no array form,
    // unlike the watermark and the stem mix inside it.
    std::string error;
  } cases[] = {
      {"run_video_clip_extract", Json::object(), missing_state("state", "run_video_clip_extract")},
      {"run_video_export", Json::object(), missing_state("state", "run_video_export")},
      {"proxy_probe_video", Json::object(), missing_state("ffmpegState", "proxy_probe_video")},
      {"audio_cloud_set_auth", object(R"({"token": 1})"),
       missing_state("relay", "audio_cloud_set_auth")},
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
  for (const auto& c : cases) {
    // Outside the fixture the plain name finds the free function, which gets the stateless
    // application.
    const auto answer = call(app, c.command, c.body);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.value, c.error) << c.command;
  }
}

// Checks the states as their constructors leave them, without an application and without any
// command. Commands that run first in a session start from these values.
TEST(MediaCommandTableStates, StatesStartEmpty) {
  // Made with a path that need not exist, to check that the root is kept as given and that a new
  // cache starts with an empty index of version 1.
  const velmiran::ProxyCache cache("/cache/proxy");
  EXPECT_EQ(cache.root, "/cache/proxy");
  EXPECT_EQ(cache.index.version, 1u);
  // The default limit is 20 GiB: 20 × 1024 × 1024 × 1024 = 21474836480 bytes. It does not fit in
  // 32 bits, so the field has to be wider than that.
  EXPECT_EQ(cache.index.size_limit_bytes, 21474836480u);
  EXPECT_TRUE(cache.index.entries.empty());

  auto exports = std::make_shared<velmiran::ExportState>();
  // The flag is reached through a pointer, so this line also needs the constructor to have created
  // it. The clip and shot detection states below follow the same pattern.
  EXPECT_FALSE(exports->cancel->load());
  EXPECT_FALSE(exports->job.has_value());
  EXPECT_FALSE(velmiran::VideoClipState().cancel->load());
  EXPECT_FALSE(velmiran::ShotDetectionState().cancel->load());

  // An empty optional means that there is no detection result yet, which is different from a
  // result saying that nothing was found.
  EXPECT_FALSE(velmiran::HwAccelState().detected.has_value());
  EXPECT_EQ(velmiran::FfmpegState().install, nullptr);
  // No value at all, and not an empty string, stands for the absence of a token.
  EXPECT_FALSE(velmiran::MediaRelay("http://127.0.0.1:9").bearer_token.has_value());
  // Two levels: the outer player is a holder that exists from the start, and the optional inside
  // it stays empty until there is a player. Merely creating this state therefore makes none.
  EXPECT_FALSE(velmiran::NativeAudioState().player->player.has_value());
  const velmiran::ProxyState proxies;
  // The ordinary jobs, the waiting queue and the share jobs are separate containers behind
  // pointers, and the constructor has to create all three for this line to be valid. As they are
  // joined in one condition, a failure does not say which one was not empty.
  EXPECT_TRUE(proxies.jobs->jobs.empty() && proxies.queue->waiting.empty() &&
              proxies.share_jobs->jobs.empty());
  EXPECT_TRUE(velmiran::WaveformState().jobs->jobs.empty());
}

}  // namespace
