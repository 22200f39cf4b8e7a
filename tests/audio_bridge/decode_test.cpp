/*
 * Parses small JSON texts with shell::decode and checks the audio records that come out. The same
 * record is given as an object, whose keys may come in another order, and as an array, whose
 * values go by position. Selections are compared as values and transport commands through their
 * rendered text. Plans and envelopes are first turned back into JSON by the described overloads,
 * so that a mismatch shows their contents.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "audio_bridge/output_decode.hpp"
#include "audio_bridge/playback_decode.hpp"
#include "audio_bridge/player.hpp"

// What the audio records read from their object and array forms; the refusals are checked
// through the dispatcher in command_table_a_test.cpp.

namespace {

using shell::Json;
using velmiran::AudioHost;
using velmiran::BufferRequest;
using velmiran::OutputSelection;
using velmiran::ProjectEnvelope;
using velmiran::ProjectPlan;
using velmiran::ProjectSource;

// Parses the text, then decodes it as T. The caller has to name T, since it can't be deduced from
// a character pointer.
template <class T>
T read(const char* text) {
  return shell::decode<T>(Json::parse(text));
}

// Everything a plan holds, to compare two readings of it.
Json described(const std::optional<std::vector<velmiran::EnvelopePoint>>& envelope) {
  // A missing envelope becomes null and an envelope without points becomes an empty array. Merging
  // the two would hide the difference that the plan and update tests look for.
  if (!envelope) return nullptr;
  Json points = Json::array();
  for (const auto& point : *envelope) points.push_back({point.time, point.gain});
  return points;
}

// Lists the fields by position, in the same order as the array form the plan test reads. A field
// left out here would no longer be compared between the two readings, so one added to the plan or
// its sources belongs here too.
Json described(const ProjectPlan& plan) {
  Json sources = Json::array();
  for (const auto& s : plan.sources) {
    sources.push_back({s.id, s.media_key, s.audio_index, s.start_frame, s.source_start_frame,
                       s.frame_count, s.gain, s.pan, s.preserve_pitch, described(s.envelope)});
  }
  return {plan.generation,      plan.project_id,  plan.sample_rate, plan.speed,
          plan.duration_frames, plan.master_gain, plan.muted,       sources};
}

// The buffer's form doesn't depend on the form around it: an array selection may hold an object
// buffer or an array one. The host may also be an object with the name as key and null as value.
// Keys with no use are passed over, such as frames beside the default kind, or label beside the
// fixed one.
TEST(AudioRecords, SelectionsReadFromObjectsAndArrays) {
  // The empty last field is the default buffer, and both nullopt values stand for a device key and
  // a sample rate that were null or left out.
  const OutputSelection wasapi_default{AudioHost::wasapi, std::nullopt, {0, 1}, std::nullopt, {}};
  const OutputSelection alsa_fixed{AudioHost::alsa, "alsa:hw", {2, 3}, 44100, {256}};
  const struct {
    const char* json;
    OutputSelection expected;
  } cases[] = {
      {R"({"host": "wasapi", "channels": [0, 1], "buffer": {"kind": "default"}})", wasapi_default},
      {R"(["wasapi", null, [0, 1], null, {"kind": "default"}])", wasapi_default},
      {R"(["wasapi", null, [0, 1], null, ["default"]])", wasapi_default},
      {R"({"buffer": {"frames": 64, "kind": "default"}, "channels": [0, 1],
           "host": {"wasapi": null}})",
       wasapi_default},
      {R"({"host": "alsa", "deviceKey": "alsa:hw", "channels": [2, 3], "sampleRate": 44100,
           "buffer": {"kind": "fixed", "frames": 256, "label": "x"}})",
       alsa_fixed},
      {R"(["alsa", "alsa:hw", [2, 3], 44100, ["fixed", 256]])", alsa_fixed},
      {R"(["alsa", "alsa:hw", [2, 3], 44100, {"frames": 256, "kind": "fixed"}])", alsa_fixed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read<OutputSelection>(c.json), c.expected) << c.json;
  }
}

// In the array form the kind comes first and its fields follow by position. Extra values are
// passed over, so play with an "at" key and pause with two more items still read. An optional
// value gives None whether it is null or, in the object form, absent. Whole numbers are taken for
// floating ones: 3 seconds reads as 3.0.
TEST(AudioRecords, TransportCommandsReadFromObjectsAndArrays) {
  const struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"({"kind": "play", "at": 1})", "Play"},
      {R"(["play"])", "Play"},
      {R"(["pause", 1, "x"])", "Pause"},
      {R"({"kind": "seek", "seconds": 3})", "Seek { seconds: 3.0 }"},
      {R"({"seconds": 3, "kind": "seek"})", "Seek { seconds: 3.0 }"},
      {R"(["seek", 2.5])", "Seek { seconds: 2.5 }"},
      {R"(["rate", 1.5])", "Rate { speed: 1.5 }"},
      {R"(["videoReady", 4, true])", "VideoReady { generation: 4, ready: true }"},
      {R"(["videoAnchor", 2, 1.25, 0.5])",
       "VideoAnchor { generation: 2, seconds: 1.25, age: 0.5 }"},
      {R"({"age": 0.5, "seconds": 1.25, "generation": 2, "kind": "videoAnchor"})",
       "VideoAnchor { generation: 2, seconds: 1.25, age: 0.5 }"},
      {R"(["syncTempo", 2, 1.005])", "SyncTempo { generation: 2, factor: 1.005 }"},
      {R"({"kind": "loop"})", "Loop { range: None }"},
      {R"({"kind": "loop", "range": null})", "Loop { range: None }"},
      {R"(["loop", null])", "Loop { range: None }"},
      {R"(["loop", [1, 2.5]])", "Loop { range: Some((1.0, 2.5)) }"},
      {R"({"kind": "gain", "gain": 2})", "Gain { gain: 2.0 }"},
      {R"(["gain", 0.5])", "Gain { gain: 0.5 }"},
      {R"({"kind": "stopAt"})", "StopAt { seconds: None }"},
      {R"(["stopAt", null])", "StopAt { seconds: None }"},
      {R"(["stopAt", 1])", "StopAt { seconds: Some(1.0) }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velmiran::session_command_text(read<velmiran::SessionCommand>(c.json)), c.expected)
        << c.json;
  }
}

// Both texts describe one plan with three sources. The object form has its second source in
// reverse key order, and the array form mixes sources written as arrays with one written as an
// object.
TEST(AudioRecords, PlansReadTheSameFromObjectsAndArrays) {
  const auto object = read<ProjectPlan>(R"({"generation": 7, "projectId": "p",
      "sampleRate": 48000, "speed": 1.25, "durationFrames": 480000, "masterGain": 0.8,
      "muted": false, "sources": [
        {"id": "base:0", "mediaKey": "m0", "audioIndex": 1, "startFrame": 10,
         "sourceStartFrame": 20, "frameCount": 30, "gain": 1e40, "pan": -0.5,
         "preservePitch": true, "envelope": [[0, 1], [2.5, 0.25]]},
        {"envelope": null, "preservePitch": false, "pan": 0, "gain": 1, "frameCount": 5,
         "sourceStartFrame": 0, "startFrame": 0, "audioIndex": 0, "mediaKey": "m1",
         "id": "take:1"},
        {"id": "take:2", "mediaKey": "m2", "audioIndex": 0, "startFrame": 0,
         "sourceStartFrame": 0, "frameCount": 5, "gain": 1, "pan": 0, "preservePitch": false,
         "envelope": []}]})");
  const auto array = read<ProjectPlan>(R"([7, "p", 48000, 1.25, 480000, 0.8, false, [
        ["base:0", "m0", 1, 10, 20, 30, 1e40, -0.5, true, [[0, 1], [2.5, 0.25]]],
        {"id": "take:1", "mediaKey": "m1", "audioIndex": 0, "startFrame": 0,
         "sourceStartFrame": 0, "frameCount": 5, "gain": 1, "pan": 0, "preservePitch": false},
        ["take:2", "m2", 0, 0, 0, 5, 1, 0, false, []]]])");
  // The overflowed gain doesn't disturb this comparison, because two infinities compare equal,
  // which two NaN values would not.
  EXPECT_EQ(described(object), described(array));
  // Stops the test here if a source is missing, since the next lines index up to the third.
  ASSERT_EQ(array.sources.size(), 3u);
  // 1e40 is beyond the largest float, about 3.4e38, so it becomes infinity and the plan is still
  // read instead of being refused.
  EXPECT_EQ(array.sources[0].gain, std::numeric_limits<float>::infinity());
  EXPECT_FALSE(array.sources[1].envelope.has_value()) << "left out: no envelope";
  ASSERT_TRUE(array.sources[2].envelope.has_value()) << "empty: an envelope without points";
  EXPECT_TRUE(array.sources[2].envelope->empty());
  // A plan without sources and with a duration of zero frames reads without an error.
  EXPECT_TRUE(read<ProjectPlan>(R"([1, "p", 48000, 1, 0, 1, true, []])").sources.empty());
}

// An update names its project and source and carries the new envelope. Leaving the envelope out
// and giving null read the same, while an empty array stays an envelope without points.
TEST(AudioRecords, EnvelopeUpdatesReadFromObjectsAndArrays) {
  const struct {
    const char* json;
    // The expected result as described renders it: null for no envelope, otherwise an array of
    // time and gain pairs.
    Json envelope;
  } cases[] = {
      {R"({"projectId": "p", "sourceId": "s"})", nullptr},
      {R"({"envelope": null, "sourceId": "s", "projectId": "p"})", nullptr},
      {R"(["p", "s", null])", nullptr},
      {R"(["p", "s", []])", Json::array()},
      {R"(["p", "s", [[0, 1], [1.5, 0]]])", Json::array({{0.0, 1.0}, {1.5, 0.0}})},
  };
  for (const auto& c : cases) {
    const auto update = read<ProjectEnvelope>(c.json);
    EXPECT_EQ(update.project_id, "p") << c.json;
    EXPECT_EQ(update.source_id, "s") << c.json;
    EXPECT_EQ(described(update.envelope), c.envelope) << c.json;
  }
}

}  // namespace
