// The argument records of the dub exports and the custom voice-over render: defaults, kept
// values and the reader's refusals.

#include <gtest/gtest.h>

#include <string>

#include "export/custom_vo_render_decode.hpp"
#include "export/dub_export_decode.hpp"
#include "support/decode_refusal.hpp"

namespace {

using shell::Json;
using testing_support::refusal;

// Holds just the four required fields of a take, leaving durationMs and pan out so that their
// defaults can be tested. The gain is an integer on purpose: the reader must accept it for a float
// field.
Json take(const char* path, std::uint64_t delay_ms) {
  return {{"filePath", path}, {"delayMs", delay_ms}, {"trimMs", 0}, {"gain", 1}};
}

// The smallest accepted audio record. Tests start from it and change one thing, so that a refusal
// can come from that change alone.
Json dub_audio_config() {
  return {{"outPath", "/out/dub.wav"},
          {"scope", "voices"},
          {"takes", Json::array({take("/rec/a.wav", 0), take("/rec/b.wav", 1500)})},
          {"durationSec", 12.5}};
}

Json dub_video_config() {
  return {{"sourcePath", "/v/film.mp4"},
          {"outPath", "/out/film.mp4"},
          {"takes", Json::array()},
          {"durationSec", 60},
          {"width", 1920},
          {"height", 1080},
          {"fps", 25}};
}

// Takes the record by value and returns the changed copy, so calls can be nested and the base
// record is built anew for each case. An existing key is replaced, a new one added.
Json with(Json record, const char* key, Json value) {
  record[key] = std::move(value);
  return record;
}

// Erasing a key that is absent changes nothing, so a misspelt key would leave a valid record and
// an empty refusal.
Json without(Json record, const char* key) {
  record.erase(key);
  return record;
}

TEST(DubExportConfig, AbsentFieldsTakeTheirDefaults) {
  const auto audio = shell::decode<velmiran::DubAudioExportConfig>(dub_audio_config());
  EXPECT_EQ(audio.format, "wav");
  EXPECT_FALSE(audio.loudnorm);
  // These are optionals, and the test is for presence and not for value: a track index of 0 would
  // count as given and fail here.
  EXPECT_FALSE(audio.bwf || audio.bit_depth || audio.mp3_bitrate_kbps || audio.start_sec ||
               audio.base_stem_path || audio.base_audio_index || audio.source_path);
  ASSERT_EQ(audio.takes.size(), 2u);
  EXPECT_EQ(audio.takes[1].delay_ms, 1500u);
  EXPECT_EQ(audio.takes[1].duration_ms, 0u);
  EXPECT_EQ(audio.takes[1].gain, 1.0f);
  EXPECT_EQ(audio.takes[1].pan, 0.0f);

  const auto video = shell::decode<velmiran::DubVideoExportConfig>(dub_video_config());
  EXPECT_EQ(video.quality, "high");
  EXPECT_EQ(video.codec, "auto");
  EXPECT_EQ(video.audio_scope, "mix");
  EXPECT_FALSE(video.loudnorm);
  EXPECT_EQ(video.fps, 25.0);

  // Optional fields given as null are none, as if left out.
  auto nulls = dub_audio_config();
  for (const char* key : {"startSec", "bwf", "bitDepth"}) nulls[key] = nullptr;
  const auto same = shell::decode<velmiran::DubAudioExportConfig>(nulls);
  EXPECT_FALSE(same.start_sec || same.bwf || same.bit_depth);
}

// Sets fields to values other than their defaults. The fractions -0.5, 0.25 and 3.5 are exact in
// binary, which allows comparing floats with EXPECT_EQ.
TEST(DubExportConfig, GivenFieldsAreKept) {
  auto json = dub_audio_config();
  // update merges into the first take, replacing its gain of 1 and keeping its path. The key
  // "note" is unknown to the record and must be skipped without a refusal.
  json["takes"][0].update({{"durationMs", 800}, {"pan", -0.5}, {"gain", 0.25}, {"note", "x"}});
  json.update({{"bwf", {{"timeReferenceSamples", 172800000}, {"description", "VF bobine 1"}}},
               {"format", "mp3"},
               {"bitDepth", 255},
               {"mp3BitrateKbps", 192},
               {"startSec", 3.5},
               {"loudnorm", true},
               {"baseAudioIndex", 2}});
  const auto config = shell::decode<velmiran::DubAudioExportConfig>(json);
  EXPECT_EQ(config.takes[0].duration_ms, 800u);
  EXPECT_EQ(config.takes[0].pan, -0.5f);
  EXPECT_EQ(config.takes[0].gain, 0.25f);
  ASSERT_TRUE(config.bwf);
  EXPECT_EQ(config.bwf->time_reference_samples, 172800000u);
  EXPECT_EQ(config.bwf->description, "VF bobine 1");
  EXPECT_EQ(config.format, "mp3");
  // 255 is the largest value a u8 holds; the refusal test uses 300 for the other side. Comparing
  // an optional with a plain value also fails when it is empty, so presence is checked too.
  EXPECT_EQ(config.bit_depth, 255);
  EXPECT_EQ(config.mp3_bitrate_kbps, 192u);
  EXPECT_EQ(config.start_sec, 3.5);
  EXPECT_TRUE(config.loudnorm);
  EXPECT_EQ(config.base_audio_index, 2u);
}

// Compares the exact refusal texts. A number of the right kind but out of range is an "invalid
// value", such as -5 for a u64 or 4294967296, one more than a u32 holds. A number of the wrong
// kind, such as 12.5 for an integer, is an "invalid type".
TEST(DubExportConfig, RefusedValues) {
  const auto audio = refusal<velmiran::DubAudioExportConfig>;
  const auto video = refusal<velmiran::DubVideoExportConfig>;
  // Replaces the whole list with a single take in which one key is changed, so the refusal is
  // about that key and not about another take.
  const auto take_with = [](const char* key, Json value) {
    return with(dub_audio_config(), "takes", Json::array({with(take("/a", 0), key, value)}));
  };
  // The decoding happens while the table is being built, so each row already holds the resulting
  // text beside the expected one. An empty message means the record was accepted.
  const struct {
    std::string refused;
    std::string message;
  } cases[] = {
      // A default field refuses null; an optional one does not.
      {audio(with(dub_audio_config(), "loudnorm", nullptr)),
       "invalid type: null, expected a boolean"},
      {audio(with(dub_audio_config(), "format", nullptr)), "invalid type: null, expected a string"},
      {video(with(dub_video_config(), "quality", nullptr)),
       "invalid type: null, expected a string"},
      {audio(take_with("pan", nullptr)), "invalid type: null, expected f32"},
      {audio(with(dub_audio_config(), "mp3BitrateKbps", nullptr)), ""},
      // Required fields, first missing in declaration order.
      {audio(without(without(dub_audio_config(), "outPath"), "takes")), "missing field `outPath`"},
      {video(without(dub_video_config(), "fps")), "missing field `fps`"},
      {audio(with(dub_audio_config(), "takes", Json::array({without(take("/a", 0), "gain")}))),
       "missing field `gain`"},
      {audio(with(dub_audio_config(), "bwf", {{"description", "d"}})),
       "missing field `timeReferenceSamples`"},
      // Numbers by width and kind.
      {audio(take_with("delayMs", -5)), "invalid value: integer `-5`, expected u64"},
      {audio(take_with("delayMs", 12.5)), "invalid type: floating point `12.5`, expected u64"},
      {audio(take_with("gain", "1")), "invalid type: string \"1\", expected f32"},
      {audio(with(dub_audio_config(), "bitDepth", 300)),
       "invalid value: integer `300`, expected u8"},
      {audio(with(dub_audio_config(), "mp3BitrateKbps", 4294967296)),
       "invalid value: integer `4294967296`, expected u32"},
      {video(with(dub_video_config(), "width", 1920.5)),
       "invalid type: floating point `1920.5`, expected u32"},
      // Records and lists by kind.
      {audio("config"), "invalid type: string \"config\", expected struct DubAudioExportConfig"},
      {video(nullptr), "invalid type: null, expected struct DubVideoExportConfig"},
      {audio(with(dub_audio_config(), "takes", nullptr)),
       "invalid type: null, expected a sequence"},
      {audio(with(dub_audio_config(), "takes", Json::array({"take"}))),
       "invalid type: string \"take\", expected struct DubTakeInput"},
      {audio(with(dub_audio_config(), "bwf", 5)),
       "invalid type: integer `5`, expected struct BwfMeta"},
      // Keys the records do not know are skipped at every level.
      {audio(with(dub_audio_config(), "bwf",
                  {{"timeReferenceSamples", 0}, {"description", ""}, {"x", nullptr}})),
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.refused, c.message);
}

// Each envelope point is a two-element list, time first and gain second. Integers are accepted for
// both, as in the first point {0, 1}.
TEST(CustomVoRenderArgs, EnvelopePointsArePairsOfNumbers) {
  const auto args = [](Json envelope) {
    return Json{{"voicePath", "/v.wav"},
                {"instrumentalPath", "/i.wav"},
                {"envelope", std::move(envelope)},
                {"durationSec", 10}};
  };
  const auto decoded = shell::decode<velmiran::CustomVoRenderArgs>(
      args(Json::array({Json::array({0, 1}), Json::array({1.25, 0.5})})));
  ASSERT_EQ(decoded.envelope.size(), 2u);
  EXPECT_EQ(decoded.envelope[1].time_sec, 1.25);
  EXPECT_EQ(decoded.envelope[1].gain, 0.5);
  EXPECT_EQ(decoded.duration_sec, 10.0);

  // Unlike the table of the previous test, this one holds the inputs, and decoding happens in the
  // loop, which prints the envelope when a row fails. An empty list is accepted. A short pair is
  // refused by its expected size, a long one with a different text, and an object in place of a
  // pair is reported as a map.
  const auto refused = refusal<velmiran::CustomVoRenderArgs>;
  const struct {
    Json envelope;
    std::string message;
  } cases[] = {
      {Json::array(), ""},
      {Json::array({Json::array({1})}), "invalid length 1, expected a tuple of size 2"},
      {Json::array({Json::array({1, 2, 3})}), "invalid length 3, expected fewer elements in array"},
      {Json::array({{{"t", 1}, {"g", 2}}}), "invalid type: map, expected a tuple of size 2"},
      {Json::array({Json::array({0, "1"})}), "invalid type: string \"1\", expected f64"},
      {Json::object(), "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(args(c.envelope)), c.message) << c.envelope;
  // An empty envelope is accepted, but the key itself is required.
  EXPECT_EQ(refused(without(args(Json::array()), "envelope")), "missing field `envelope`");
}

}  // namespace
