// The command table of the native audio playback bridge: names, threads, argument preparation and
// the records' decoders, through the dispatcher.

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

// A complete selection. Refusal cases change one key of it, and the array forms further down list
// the same five fields in this order.
const Json selection = Json::parse(R"({"host": "alsa", "deviceKey": "alsa:default",
    "channels": [0, 1], "sampleRate": 48000, "buffer": {"kind": "fixed", "frames": 256}})");

// A complete plan: eight keys, with one source of ten. The key order matches the positions used by
// the array forms below, such as plan_array. At 48000 frames a second, 480000 frames last 10
// seconds.
const Json plan = Json::parse(R"({"generation": 1, "projectId": "p", "sampleRate": 48000,
    "speed": 1, "durationFrames": 480000, "masterGain": 0.8, "muted": false,
    "sources": [{"id": "base:0", "mediaKey": "m0", "audioIndex": 0, "startFrame": 0,
                 "sourceStartFrame": 0, "frameCount": 480000, "gain": 1, "pan": -0.5,
                 "preservePitch": true, "envelope": [[0, 1], [2.5, 0.25]]}]})");

// GoogleTest builds a new fixture for each test, so each TEST_F here starts with its own app and
// media states. The table and missing-state tests use plain TEST, as they need no prepared app.
class AudioCommands : public ::testing::Test {
 protected:
  // Members are built before this body runs, so app_ is ready to take the states although it is
  // declared further down.
  AudioCommands() { testing_support::manage_media_states(app_); }

  shell::App app_{testing_support::embedded_context(), {}};
};

// Each row has a command's name, where it runs and a body for it. Three rows are on the main
// thread: audio_cloud_set_auth, audio_playback_snapshot and audio_reserve_output; the others are
// tasks. The rows are checked against audio_commands(), so moving a command to another thread
// means changing its row too.
const CommandCase commands[] = {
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
    {"audio_playback_snapshot", Runs::main_thread, object(R"({"id": "p"})")},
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
};

TEST(AudioCommandTable, HoldsTheseCommandsOnTheirThreads) {
  testing_support::expect_table_holds(velmiran::audio_commands(), commands);
}

// Each case gives a command, a body, the argument at fault and the exact message. The media states
// are in place, so a refusal comes from the argument and not from a missing state.
TEST_F(AudioCommands, IllFormedArgumentsAreRefusedBeforeTheCommand) {
  // Despite its name, this wraps any command value, including an empty object and a bare string.
  // The id is fixed, so only the command argument can be refused.
  const auto seek = [](const Json& command) { return Json{{"id", "p"}, {"command", command}}; };
  // Overrides the given keys of the valid selection, which leaves one problem to report.
  const auto selecting = [](const Json& changes) {
    return Json{{"selection", with(selection, changes)}};
  };
  // The messages separate kind from range. 48000.0 is whole but still a floating point value, so
  // it is an invalid type for u32; 65536 is an integer just past the u16 maximum of 65535, and -1
  // is below the range of u64, so both are invalid values. When several keys are missing, the
  // first in field order is named: without projectId and muted, the message names projectId.
  // Channels must be exactly two, and a surplus and a shortage have different messages.
  const ArgRefusal cases[] = {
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
  };
  testing_support::expect_refused(app_, cases);
}

// Objects are read member by member in document order; missing keys are named only after the
// last member. Arrays are read by position.
TEST_F(AudioCommands, RecordsFailAtTheirFirstProblem) {
  // Uses the given plan as it stands, so key order and missing keys stay under the case's control.
  // The parameter hides the file-level plan inside this lambda only; the cases below that write
  // with(plan, ...) mean the file-level one.
  const auto mixing = [](const Json& plan) { return Json{{"id", "p"}, {"plan", plan}}; };
  // Takes JSON text because the position of kind among the other members matters to these cases,
  // and because the command may also be written as an array.
  const auto commanding = [](const char* command) {
    return Json{{"id", "p"}, {"command", Json::parse(command)}};
  };
  const auto updating = [](const char* update) {
    return Json{{"id", "p"}, {"update", Json::parse(update)}};
  };
  // Replaces the whole selection, unlike the lambda of the same name in the previous test, which
  // merges changes into a valid one. The case with host and label therefore also lacks channels
  // and buffer, and the unknown label is still what gets reported.
  const auto selecting = [](const char* selection) {
    return Json{{"selection", Json::parse(selection)}};
  };
  // Holds the plan fields by position: generation, projectId, sampleRate, speed, durationFrames,
  // masterGain, muted, sources. The braces make a JSON array and not an object, because the
  // elements are not all pairs starting with a string.
  const Json plan_array = {1, "p", 48000, 1, 480000, 0.8, false, Json::array()};
  // Builds an array of the asked length from plan_array, cut short or padded with 1. Length 7
  // stops before sources and gives the shortage message; length 9 has eight good values and one
  // more, so nothing but the surplus can be refused.
  const auto plan_of = [&](std::size_t length) {
    Json items = Json::array();
    for (std::size_t index = 0; index < length; ++index) {
      // The bounds test comes first because indexing a const JSON array past its end is undefined.
      // Json(1) gives both branches of the conditional the same type.
      items.push_back(index < plan_array.size() ? plan_array[index] : Json(1));
    }
    return items;
  };
  // The fourth place, startFrame, holds -1 as the one value that does not fit: it is refused as
  // u64. The closing null stands for the envelope, and the accepted cases show that a source may
  // have it.
  const auto source_array = Json::parse(R"(["s", "m", 0, -1, 0, 10, 1, 0, false, null])");
  // A std::string and not a literal, so that a case can append it to a literal with +.
  const std::string plan_keys =
      "`generation`, `projectId`, `sampleRate`, `speed`, `durationFrames`, `masterGain`, "
      "`muted`, `sources`";
  // Pairs of cases pin the order down. With extra before a sampleRate of 1.5, the unknown field is
  // reported; with sampleRate first, the floating point value is. In transport commands the tag
  // decides which fields exist, so an unknown kind of jump is reported even though a seconds value
  // stands before it. Buffer requests differ from seek in one way: the key other is passed over
  // and the failure comes from frames, whereas seek refuses volume.
  const ArgRefusal cases[] = {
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
  // In the array forms above, lengths for tagged values leave out the tag: seek alone counts as 0,
  // and syncTempo with three values as 3 against the 2 expected. Untagged records count the whole
  // array, so a selection of just wasapi has length 1. A bad value is reported before a shortage:
  // in the array of alsa and 5, the 5 is refused although three more elements are missing.
  testing_support::expect_refused(app_, cases);
}

// A host may be a string or a map with a single variant name, as in asio with null; the refusal
// table shows that a map with two names fails. Within a selection, deviceKey and sampleRate may be
// null or left out.
TEST_F(AudioCommands, DefaultsNullsAndExtraKeysThatPass) {
  // Tolerance depends on the variant. A play command and a default buffer accept extra keys, here
  // at and frames, whereas seek and videoReady refuse unknown ones. Likewise the pause array
  // passes with two surplus elements, but a seek array with one surplus does not. A gain of 1e40
  // passes although f32 ends near 3.4e38, so an overflowing gain is not refused while arguments
  // are decoded.
  const Accepted cases[] = {
      // No JSON argument: any body will do.
      {"audio_snapshot", shell::Bytes{1, 2, 3}},
      {"audio_snapshot", Json()},
      {"audio_snapshot", Json::array({1})},
      // A missing, null or empty token clears the relay's.
      {"audio_cloud_set_auth", Json::object()},
      {"audio_cloud_set_auth", object(R"({"token": null})")},
      {"audio_cloud_set_auth", object(R"({"token": ""})")},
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
  };
  // The rows state no expected result: what matters is that the arguments are let through, not
  // what a command then returns.
  testing_support::expect_accepted(app_, cases);
}

// Without any state, the first parameter in preparation order names the rejection.
TEST(AudioCommandStates, FirstParameterInOrderIsReported) {
  // The token has the wrong type on purpose. Reading the body first would refuse it, so getting
  // the missing relay message shows that the state is looked up before the token is decoded.
  // Swapping that order would change the error callers see.
  const Refused cases[] = {
      {"audio_cloud_set_auth", object(R"({"token": 1})"),
       missing_state("relay", "audio_cloud_set_auth")},
  };
  testing_support::expect_errors_without_states(cases);
}

TEST(AudioCommandStates, StartEmpty) {
  // A new relay holds no token, the same condition that an empty token passed to
  // audio_cloud_set_auth brings back.
  EXPECT_FALSE(velmiran::MediaRelay("http://127.0.0.1:9").bearer_token.has_value());
  // The outer player leads to a holder and the inner one is the optional value in it: the holder
  // must exist from the start, but with nothing in it.
  EXPECT_FALSE(velmiran::NativeAudioState().player->player.has_value());
}

}  // namespace
