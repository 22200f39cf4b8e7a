/*
 * Checks how a playback described in seconds becomes a plan counted in frames, and how media
 * become input URLs. Envelopes are validated first as pairs of time and gain, and then turned into
 * frames with the rate and the speed. A plan is built along one of two paths: without sources
 * every media stream plays whole, and with sources each one is placed, trimmed and given its own
 * gain, pan and envelope.
 */
#include "audio_engine/plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmiran::audio {
namespace {

using Points = std::vector<std::pair<double, double>>;

TEST(EnvelopeTest, ValidationTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Points points;
    bool accepted;
  };
  // Times may repeat, which allows a sudden step in gain, but may not go back. Gains run from 0 to
  // 4 inclusive. Negative zero passes for both because it compares equal to zero, and an envelope
  // with no points is valid.
  const std::vector<Case> cases = {
      {"equal times", {{0, 1}, {0, 0.5}}, true},
      {"decreasing time", {{0.5, 1}, {0.4, 1}}, false},
      {"negative first time", {{-0.1, 1}}, false},
      {"negative zero time", {{-0.0, 1}}, true},
      {"gain of four", {{0, 4.0}}, true},
      {"gain above four", {{0, 4.000001}}, false},
      {"negative zero gain", {{0, -0.0}}, true},
      {"negative gain", {{0, -0.1}}, false},
      {"NaN gain", {{0, nan}}, false},
      {"infinite time", {{std::numeric_limits<double>::infinity(), 1}}, false},
      {"empty", {}, true},
  };
  for (const auto& c : cases) {
    const auto result = validate_envelope(c.points);
    EXPECT_EQ(result.ok(), c.accepted) << c.name;
    if (!result) {
      EXPECT_EQ(result.error().message, "Enveloppe audio invalide.") << c.name;
    }
  }
}

TEST(EnvelopeTest, PointCountLimit) {
  // The limit is inclusive and holds in both forms, for points in seconds and for points in
  // frames. Times all equal to 0 are valid, so the count alone decides.
  Points points(max_envelope_points, {0.0, 1.0});
  EXPECT_TRUE(validate_envelope(points));
  points.push_back({0.0, 1.0});
  EXPECT_FALSE(validate_envelope(points));
  std::vector<EnvelopePoint> frames(max_envelope_points + 1);
  EXPECT_FALSE(validate_envelope_points(frames));
  frames.pop_back();
  EXPECT_TRUE(validate_envelope_points(frames));
}

TEST(EnvelopeTest, FramesFollowRateAndSpeed) {
  const std::vector<TimedEnvelopePoint> envelope = {{1.0, 0.5f}};
  struct Case {
    double speed;
    std::uint64_t frame;
  };
  // A point at 1 s lands at rate divided by speed: at double speed 48,000 / 2 = 24,000, and at
  // half speed 48,000 / 0.5 = 96,000.
  for (const auto& c : {Case{2.0, 24'000}, Case{0.5, 96'000}, Case{1.0, 48'000}}) {
    const auto frames = envelope_to_frames(envelope, 48'000, c.speed);
    ASSERT_TRUE(frames);
    EXPECT_EQ((**frames)[0].frame, c.frame) << c.speed;
    EXPECT_EQ((**frames)[0].gain, 0.5f);
  }
  EXPECT_FALSE(envelope_to_frames({{1e12, 1.0f}}, 48'000, 1.0));  // past 2^53 − 1 frames
}

// Sources are left unset, which selects the path that plays whole files. A test that wants placed
// sources fills them in afterwards.
PlaybackSpec file_playback(double duration, int streams = 1) {
  PlaybackSpec playback;
  for (int i = 0; i < streams; ++i) {
    playback.media.push_back({LocalPath("/a.wav"), 0.0, static_cast<std::uint32_t>(i),
                              static_cast<std::uint32_t>(i), 48'000, true});
  }
  playback.duration_seconds = duration;
  return playback;
}

TEST(PlaybackPlanTest, DurationMustRoundToAtLeastOneFrame) {
  // 0.00001 s is 0.48 of a frame and rounds to 0, which is refused. 0.00002 s is 0.96 and rounds
  // to 1, the shortest duration allowed.
  const auto refused = build_playback_plan(file_playback(0.00001), 1, 48'000, 1.0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Durée de média invalide.");
  const auto accepted = build_playback_plan(file_playback(0.00002), 1, 48'000, 1.0);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->duration_frames, 1u);
  EXPECT_FALSE(build_playback_plan(file_playback(std::nan("")), 1, 48'000, 1.0));
}

TEST(PlaybackPlanTest, FilePlayerPlaysEveryStreamWhole) {
  const auto plan = build_playback_plan(file_playback(2.5, 3), 4, 44'100, 1.0);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->generation, 4u);
  // 2.5 s at 44,100 Hz gives 110,250 frames, and each source gets that same length.
  EXPECT_EQ(plan->duration_frames, 110'250u);
  ASSERT_EQ(plan->sources.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const auto& source = plan->sources[i];
    EXPECT_EQ(source.id, i);
    EXPECT_EQ(source.start_frame, 0u);
    EXPECT_EQ(source.frame_count, 110'250u);
    EXPECT_EQ(source.gain, 1.0f);
    EXPECT_EQ(source.pan, 0.0f);
    EXPECT_FALSE(source.envelope);
  }
}

TEST(PlaybackPlanTest, ProjectSourcesConvertedAndRangeCheckedBeforeRounding) {
  PlaybackSpec playback = file_playback(10.0);
  // Giving the optional list a value, even before anything is in it, moves the plan from the file
  // path to the project path.
  playback.sources.emplace();
  PlacedSource placed{"a", nullptr, 1.0, 0.25, 2.0, 0, 0.8f, -0.5f};
  placed.envelope = *validate_envelope({{0.0, 1.0}, {1.5, 0.0}});
  playback.sources->push_back(placed);
  // Speed 2 halves every position, the offset inside the media included: start 1 s becomes 24,000,
  // source start 0.25 s becomes 6,000, length 2 s becomes 48,000, the envelope point at 1.5 s
  // becomes 36,000 and the duration of 10 s becomes 240,000.
  const auto plan = build_playback_plan(playback, 2, 48'000, 2.0);
  ASSERT_TRUE(plan);
  const auto& source = plan->sources[0];
  EXPECT_EQ(source.start_frame, 24'000u);
  EXPECT_EQ(source.source_start_frame, 6'000u);
  EXPECT_EQ(source.frame_count, 48'000u);
  EXPECT_EQ((*source.envelope)[1].frame, 36'000u);
  EXPECT_EQ(source.gain, 0.8f);
  EXPECT_EQ(source.pan, -0.5f);
  EXPECT_EQ(plan->duration_frames, 240'000u);

  // One field at a time is made slightly negative. -0.000001 s is -0.048 of a frame, so a check
  // made after rounding would let it through as 0.
  for (auto field : {&PlacedSource::start_seconds, &PlacedSource::source_start_seconds,
                     &PlacedSource::length_seconds}) {
    PlaybackSpec bad = playback;
    (*bad.sources)[0].*field = -0.000001;  // would round to 0
    const auto refused = build_playback_plan(bad, 2, 48'000, 1.0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Placement audio invalide.");
  }
}

TEST(PlaybackPlanTest, InputUrls) {
  RelayResource relay{"0f8fad5b-d9cb-469f-a165-70867728950e.ts", {}, 52'000};
  // The session id is given with braces and capitals, and the URL must carry it in lower case
  // without braces.
  ASSERT_TRUE(parse_uuid("{7C9E6679-7425-40DE-944B-E07FC1F90AE7}", relay.session));
  EXPECT_EQ(media_input_url(relay),
            "http://127.0.0.1:52000/_native_audio/7c9e6679-7425-40de-944b-e07fc1f90ae7/"
            "0f8fad5b-d9cb-469f-a165-70867728950e.ts");
  // The path follows "file:" unchanged: the accent and the space are not percent-encoded.
  EXPECT_EQ(media_input_url(LocalPath("/tmp/é x.wav")), "file:/tmp/é x.wav");
  EXPECT_EQ(media_input_url(LocalPath("/tmp/-report")), "file:/tmp/-report");
  EXPECT_EQ(plan_other_project_error().code, AudioErrorCode::media_unauthorized);
}

}  // namespace
}  // namespace velmiran::audio
