// The command table of the FFmpeg toolchain and video proxies: names, threads, argument preparation
// and the records' decoders, through the dispatcher.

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
using velmiran::Runs;

// GoogleTest builds a new fixture object for each TEST_F, so no state leaks from one dispatched
// case table to the other. Tests that must run without managed states use plain TEST instead of
// this class.
class ProxyCommands : public ::testing::Test {
 protected:
  // The member app_ is built before this body runs, so it can already be passed on here. The
  // states must be in place before a command is dispatched, or the rejection would name a missing
  // state instead of the argument under test.
  ProxyCommands() { testing_support::manage_media_states(app_); }

  shell::App app_{testing_support::embedded_context(), {}};
};

// A row gives the command's name, the thread it runs on and arguments that fit its parameters.
// Only ffmpeg_ensure_ready and proxy_add_stem_rendition run as tasks; the others run on the main
// thread. The commands that take a record nest it under "args", while the rest read their keys
// from the top level. The cache limit in its row, 21474836480, is 20 times 1024 cubed, so the
// value must not be narrowed to 32 bits.
const CommandCase commands[] = {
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
};

// A command that moves to another thread, or whose parameters change shape, needs its row in the
// list above changed with it.
TEST(ProxyCommandTable, HoldsTheseCommandsOnTheirThreads) {
  testing_support::expect_table_holds(velmiran::proxy_commands(), commands);
}

TEST_F(ProxyCommands, IllFormedArgumentsAreRefusedBeforeTheCommand) {
  // A row holds the command, the payload, the key that is blamed and the exact text. An error
  // inside a record blames the parameter that holds the record: without sourcePath in "args" the
  // key is "args" and the text names the field, while a missing top-level sourcePath is blamed by
  // its own name. In array form the position decides the field, so ["/v", "p", 720] lacks crf and
  // has length 3, yet the text states the full count of 5, optional videoOnly included.
  const ArgRefusal cases[] = {
      // The dispatcher's own texts.
      {"proxy_probe_video", Json::object(), "sourcePath",
       "command proxy_probe_video missing required key sourcePath"},
      {"proxy_probe_video", shell::Bytes{'{', '}'}, "sourcePath",
       "command proxy_probe_video expected a value for key sourcePath but the IPC call used a "
       "bytes payload"},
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
  };
  // Paths such as "/v" need not exist, because these payloads are turned down while the arguments
  // are being decoded, before a command could look at the disk.
  testing_support::expect_refused(app_, cases);
}

TEST_F(ProxyCommands, DefaultsNullsAndExtraKeysThatPass) {
  // Null passes for the optional top-level parameters hint, stems and videoOnly, whereas a null
  // videoOnly inside the generation record is refused in the test above; there the field must be
  // left out or be a boolean. Array forms may stop after the last required value, so four values
  // suffice for generation and two for a remux. One list of stems may mix the array form and the
  // object form.
  const Accepted cases[] = {
      {"proxy_list_cache", shell::Bytes{}},
      {"proxy_resolve_video_for_playback",
       object(R"({"sourcePath": "/v", "hint": null, "stems": null, "videoOnly": null})")},
      // Keys a record does not know, where it ignores them.
      {"proxy_start_generation",
       object(R"({"args": {"sourcePath": "/v", "projectId": "p", "maxHeight": 540, "crf": 28,
                  "preset": "low"}, "extra": 1})")},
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
  };
  testing_support::expect_accepted(app_, cases);
}

// Without any state, the first parameter in preparation order names the rejection.
TEST(ProxyCommandStates, FirstParameterInOrderIsReported) {
  // The payload is empty, so both the state and sourcePath are missing. The error names
  // ffmpegState, which fixes that the state is prepared before the argument; swapping the two
  // parameters would change the text the page receives.
  const Refused cases[] = {
      {"proxy_probe_video", Json::object(), missing_state("ffmpegState", "proxy_probe_video")},
  };
  testing_support::expect_errors_without_states(cases);
}

// These are the values a first run starts from, before anything has been loaded or detected.
TEST(ProxyCommandStates, StartEmpty) {
  const velmiran::ProxyCache cache("/cache/proxy");
  EXPECT_EQ(cache.root, "/cache/proxy");
  EXPECT_EQ(cache.index.version, 1u);
  // The default limit is 20 GiB: 20 times 1073741824 gives 21474836480.
  EXPECT_EQ(cache.index.size_limit_bytes, 21474836480u);
  EXPECT_TRUE(cache.index.entries.empty());
  // An empty optional keeps "nothing detected yet" apart from any stored detection result.
  EXPECT_FALSE(velmiran::HwAccelState().detected.has_value());
  EXPECT_EQ(velmiran::FfmpegState().install, nullptr);
  const velmiran::ProxyState proxies;
  // The two job tables and the queue are reached through pointers, so a new state must already own
  // all three; a null one would crash here rather than fail the check.
  EXPECT_TRUE(proxies.jobs->jobs.empty() && proxies.queue->waiting.empty() &&
              proxies.share_jobs->jobs.empty());
}

}  // namespace
