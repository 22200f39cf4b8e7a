/*
 * Checks the mixer from plan validation to rendered samples. A test builds an engine plan, lets
 * build_mix_plan accept or refuse it, and renders the resulting mix against cached PCM, comparing
 * frames with values worked out by hand. A MixPlan is live state: its clock, gain ramps and active
 * list change between calls, so the order of calls within a test matters. Carried-over state has
 * to be copied after the new mix is built and before it renders, and the old mix must have
 * rendered first where its heard gain counts.
 */
#include "audio_engine/mix.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "engine_fixtures.hpp"

namespace velmiran::audio {
namespace {

using testing::constant_block;
using testing::plan_of;
using testing::ramp_block;
using testing::source_at;

Envelope envelope_of(std::vector<EnvelopePoint> points) {
  return std::make_shared<const std::vector<EnvelopePoint>>(std::move(points));
}

std::vector<Frame> render(MixPlan& mix, const PcmCache& cache, std::uint64_t start,
                          std::size_t frames, MixOutcome* outcome = nullptr,
                          std::vector<StreamEnd> ends = {}) {
  // Frames start at 9.0, a value no test expects, so a frame that render_mix leaves unwritten
  // cannot pass for silence or for a mixed sample.
  std::vector<Frame> out(frames, Frame{9.0f, 9.0f});
  const auto result = render_mix(mix, cache, ends, start, out);
  if (outcome) *outcome = result;
  return out;
}

TEST(MixPlanTest, ValidationTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void(EnginePlan&, std::uint64_t&)> change;
    bool accepted;
  };
  // Rows on both sides of a limit fix it as inclusive: 4,096 sources and an envelope gain of 4
  // pass, 4,097 and 4.0001 do not.
  const std::vector<Case> cases = {
      {"generation 0", [](EnginePlan& p, auto&) { p.generation = 0; }, false},
      {"generation 2^53", [](EnginePlan& p, auto&) { p.generation = max_engine_value + 1; }, false},
      {"rate 7999", [](EnginePlan& p, auto&) { p.sample_rate = 7'999; }, false},
      {"rate 384001", [](EnginePlan& p, auto&) { p.sample_rate = 384'001; }, false},
      {"capacity 0", [](EnginePlan&, auto& c) { c = 0; }, false},
      {"capacity 1048577", [](EnginePlan&, auto& c) { c = 1'048'577; }, false},
      {"4097 sources",
       [](EnginePlan& p, auto&) {
         // The two base sources must go first: their ids 0 and 1 come back in the loop, and a
         // duplicate id would refuse the plan whatever the count.
         p.sources.clear();
         for (std::uint32_t i = 0; i < 4'097; ++i) p.sources.push_back(source_at(i, 0, 10));
       },
       false},
      {"4096 sources",
       [](EnginePlan& p, auto&) {
         p.sources.clear();
         for (std::uint32_t i = 0; i < 4'096; ++i) p.sources.push_back(source_at(i, 0, 10));
       },
       true},
      {"negative master", [](EnginePlan& p, auto&) { p.master_gain = -0.5f; }, false},
      {"NaN master", [nan](EnginePlan& p, auto&) { p.master_gain = static_cast<float>(nan); },
       false},
      {"master 10", [](EnginePlan& p, auto&) { p.master_gain = 10.0f; }, true},
      {"negative gain", [](EnginePlan& p, auto&) { p.sources[0].gain = -1.0f; }, false},
      {"infinite pan",
       [](EnginePlan& p, auto&) { p.sources[0].pan = std::numeric_limits<float>::infinity(); },
       false},
      {"pan 7 (clamped when used)", [](EnginePlan& p, auto&) { p.sources[0].pan = 7.0f; }, true},
      {"65537 points",
       [](EnginePlan& p, auto&) {
         p.sources[0].envelope = envelope_of(std::vector<EnvelopePoint>(65'537));
       },
       false},
      {"gain 4.0001",
       [](EnginePlan& p, auto&) {
         p.sources[0].envelope = envelope_of({{0, 4.0001f}});
       },
       false},
      {"gain 4",
       [](EnginePlan& p, auto&) {
         p.sources[0].envelope = envelope_of({{0, 4.0f}});
       },
       true},
      {"decreasing frames",
       [](EnginePlan& p, auto&) {
         p.sources[0].envelope = envelope_of({{5, 1}, {4, 1}});
       },
       false},
      {"duplicate id", [](EnginePlan& p, auto&) { p.sources[1].id = p.sources[0].id; }, false},
      {"start overflow", [](EnginePlan& p, auto&) { p.sources[0].start_frame = u64_max - 5; },
       false},
  };
  for (const auto& c : cases) {
    // Every row starts from a fresh valid plan. The second source gives the duplicate id something
    // to clash with, and the length of 10 makes a start of u64_max - 5 wrap: its end would come
    // out at 4.
    auto plan = plan_of({source_at(0, 0, 10), source_at(1, 0, 10)}, 100);
    std::uint64_t capacity = 512;
    c.change(plan, capacity);
    const auto mix = build_mix_plan(plan, capacity);
    EXPECT_EQ(mix.ok(), c.accepted) << c.name;
    if (!mix) {
      EXPECT_EQ(mix.error().code, AudioErrorCode::unsupported_config) << c.name;
      EXPECT_EQ(mix.error().message, "Plan de mixage invalide.") << c.name;
    }
  }
}

TEST(MixRenderTest, TwoSourcesWithGainsPansAndEnvelopeAgainstHandComputedSamples) {
  // A: frames 0..99, gain 0.5, pan −0.5 → left 0.5, right 0.25; constant (0.4, 0.2).
  // B: frames 50..149 from source frame 10, pan +0.5 → left 0.5, right 1; sample f/1000;
  //    envelope 0 at 60 rising to 1 at 80.
  auto plan =
      plan_of({source_at(0, 0, 100, 0.5f, -0.5f), source_at(1, 50, 100, 1.0f, 0.5f, 10)}, 150);
  // Points sit on plan frames, not source frames. At plan frame 70 the envelope is halfway, 0.5,
  // while B reads source frame 10 + 20 = 30: left gains 0.03 × 0.5 × 0.5 = 0.0075 and right, whose
  // samples are negative, loses 0.03 × 0.5 = 0.015.
  plan.sources[1].envelope = envelope_of({{60, 0.0f}, {80, 1.0f}});
  auto mix = *build_mix_plan(plan, 512);
  const auto cache = testing::cache_of(
      {constant_block(0, 0, 100, {0.4f, 0.2f}), ramp_block(1, 10, 100, 1'000.0f)});
  MixOutcome outcome;
  // Ten frames more than the plan holds are asked for: outcome.frames counts the 150 inside it,
  // and the rest must come back as written zeros.
  const auto out = render(mix, cache, 0, 160, &outcome);
  EXPECT_EQ(outcome.status, MixStatus::rendered);
  EXPECT_EQ(outcome.frames, 150u);
  struct Expected {
    std::size_t frame;
    float left;
    float right;
  };
  const std::vector<Expected> expected = {
      {0, 0.2f, 0.05f},                            // A only
      {55, 0.2f + 0.5f * 0.015f, 0.05f - 0.015f},  // B before its first point: envelope 1
      {60, 0.2f, 0.05f},                           // envelope 0
      {70, 0.2075f, 0.035f},                       // envelope 0.5, source frame 30
      {99, 0.2f + 0.5f * 0.059f, 0.05f - 0.059f},  // envelope 1 after the last point
      {100, 0.5f * 0.060f, -0.060f},               // A has ended
      {149, 0.5f * 0.109f, -0.109f},
      {150, 0.0f, 0.0f},  // past the plan's end
      {159, 0.0f, 0.0f},
  };
  for (const auto& e : expected) {
    EXPECT_NEAR(out[e.frame].left, e.left, 1e-6) << e.frame;
    EXPECT_NEAR(out[e.frame].right, e.right, 1e-6) << e.frame;
  }
}

TEST(MixRenderTest, EnvelopeHoldsOneOutsideItsPoints) {
  auto plan = plan_of({source_at(0, 0, 1'000)}, 1'000);
  plan.sources[0].envelope = envelope_of({{100, 0.0f}, {200, 1.0f}});
  auto mix = *build_mix_plan(plan, 1'000);
  const auto cache = testing::cache_of({constant_block(0, 0, 1'000, {1.0f, 1.0f})});
  const auto out = render(mix, cache, 0, 1'000);
  // Before the first point the gain is 1, not that point's 0, so it drops at once between frames
  // 99 and 100. Between the points it is (frame - 100) / 100, hence 0.99 at 199.
  for (const auto& [frame, value] : std::vector<std::pair<std::size_t, float>>{{0, 1.0f},
                                                                               {99, 1.0f},
                                                                               {100, 0.0f},
                                                                               {150, 0.5f},
                                                                               {199, 0.99f},
                                                                               {200, 1.0f},
                                                                               {999, 1.0f}}) {
    EXPECT_FLOAT_EQ(out[frame].left, value) << frame;
  }
  // A jump (not the next frame) finds its place by bisection.
  const auto later = render(mix, cache, 120, 1);
  EXPECT_FLOAT_EQ(later[0].left, 0.2f);
}

TEST(MixRenderTest, EndOfPlanAndAfterIt) {
  auto mix = *build_mix_plan(plan_of({source_at(0, 0, 100)}, 100), 512);
  const auto cache = testing::cache_of({constant_block(0, 0, 100, {0.5f, 0.5f})});
  MixOutcome outcome;
  auto out = render(mix, cache, 96, 10, &outcome);
  EXPECT_EQ(outcome.frames, 4u);
  EXPECT_EQ(out[3].left, 0.5f);
  for (std::size_t i = 4; i < 10; ++i) EXPECT_EQ(out[i].left, 0.0f) << i;
  const auto clock = mix.clock;
  // Starting exactly at the end is no refusal: the status stays rendered, with zero frames, and
  // the clock keeps its value.
  out = render(mix, cache, 100, 10, &outcome);
  EXPECT_EQ(outcome.status, MixStatus::rendered);
  EXPECT_EQ(outcome.frames, 0u);
  EXPECT_EQ(mix.clock, clock);
}

TEST(MixRenderTest, RefusalsLeaveTheOutputSilent) {
  auto mix = *build_mix_plan(plan_of({source_at(0, 0, 100), source_at(1, 0, 100)}, 100), 64);
  // Source 1 lacks frames 40… : the whole call is starved, even where source 0 has data.
  const auto cache = testing::cache_of(
      {constant_block(0, 0, 100, {0.5f, 0.5f}), constant_block(1, 0, 40, {0.5f, 0.5f})});
  struct Case {
    std::uint64_t start;
    std::size_t frames;
    MixStatus status;
  };
  // In turn: 50 frames reach past source 1's 40, 65 exceed the capacity of 64, and u64_max - 3 +
  // 10 wraps around.
  for (const auto& c : {Case{0, 50, MixStatus::starved}, Case{0, 65, MixStatus::too_long},
                        Case{u64_max - 3, 10, MixStatus::position_overflow}}) {
    MixOutcome outcome;
    const auto out = render(mix, cache, c.start, c.frames, &outcome);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.frames, 0u);
    for (const auto& frame : out) ASSERT_EQ(frame.left, 0.0f);
  }
  EXPECT_EQ(mix.clock, 0u);
  // An end mark at or before the needed frame means silence, not missing data.
  const std::vector<StreamEnd> ends = {{1, 40, 1}};
  // Frames 40 to 99 of source 1 are missing from the cache; with the mark at 40 they no longer
  // count as needed, without it they do.
  EXPECT_FALSE(mix_needs_pcm(mix, cache, ends, 0, 100));
  EXPECT_TRUE(mix_needs_pcm(mix, cache, {}, 0, 100));
  EXPECT_TRUE(mix_has_pcm(mix, cache, ends, 0, 1'000));
  EXPECT_FALSE(mix_has_pcm(mix, cache, ends, 100, 1));
}

TEST(MixRenderTest, ClippedSamplesAreCountedNotClamped) {
  auto plan = plan_of({source_at(0, 0, 10)}, 10);
  // 0.8 × 1.5 = 1.2 goes over in both channels of frame 0, and clipped counts samples, hence 2.
  // The other nine frames come to 0.15.
  plan.master_gain = 1.5f;
  auto mix = *build_mix_plan(plan, 16);
  MixOutcome outcome;
  const auto out = render(mix,
                          testing::cache_of({constant_block(0, 0, 1, {0.8f, 0.8f}),
                                             constant_block(0, 1, 9, {0.1f, 0.1f})}),
                          0, 10, &outcome);
  EXPECT_EQ(outcome.clipped, 2u);
  EXPECT_FLOAT_EQ(out[0].left, 1.2f);
}

TEST(MixCarryOverTest, PanChangeGlidesOverTenMilliseconds) {
  const auto old_plan = plan_of({source_at(0, 0, 48'000)}, 48'000);
  auto new_plan = old_plan;
  new_plan.sources[0].pan = 1.0f;
  const auto old_mix = *build_mix_plan(old_plan, 1'024);
  auto mix = *build_mix_plan(new_plan, 1'024);
  // 480 frames are 10 ms at 48,000 Hz.
  EXPECT_EQ(mix.ramp_len, 480u);
  ASSERT_TRUE(carry_over_mix_state(mix, old_mix));
  const auto out =
      render(mix, testing::cache_of({constant_block(0, 0, 1'000, {1.0f, 1.0f})}), 0, 600);
  for (std::size_t k = 0; k < 480; ++k) {
    // The ramp steps before it is applied: frame 0 already sounds 479/480 and frame 479 reaches 0.
    // Full right pan leaves the right gain at 1, so that channel must not move at all.
    EXPECT_NEAR(out[k].left, 1.0 - (k + 1) / 480.0, 1e-6) << k;
    EXPECT_EQ(out[k].right, 1.0f);
  }
  EXPECT_EQ(out[599].left, 0.0f);
}

TEST(MixCarryOverTest, EnvelopeChangeFadesFromTheHeardGain) {
  auto old_plan = plan_of({source_at(0, 0, 10'000)}, 10'000);
  old_plan.sources[0].envelope = envelope_of({{0, 0.5f}, {10'000, 0.5f}});
  auto old_mix = *build_mix_plan(old_plan, 1'024);
  const auto cache = testing::cache_of({constant_block(0, 0, 10'000, {1.0f, 1.0f})});
  // The old mix has to sound first: the fade starts from the envelope gain last heard, here 0.5.
  render(old_mix, cache, 0, 100);
  auto new_plan = old_plan;
  new_plan.sources[0].envelope = nullptr;  // back to 1.0
  auto mix = *build_mix_plan(new_plan, 1'024);
  ASSERT_TRUE(carry_over_mix_state(mix, old_mix));
  const auto out = render(mix, cache, 100, 500);
  EXPECT_FLOAT_EQ(out[0].left, 0.5f);  // the first faded frame sounds the old gain
  // 480 frames lead from 0.5 to 1.0, so frame 240 is halfway at 0.75. One frame of the fade is
  // about 0.00104, just over the tolerance, so a shift by one frame would show.
  EXPECT_NEAR(out[240].left, 0.75f, 1e-3);
  EXPECT_FLOAT_EQ(out[480].left, 1.0f);

  auto moved = old_plan;
  moved.sources[0].start_frame = 1;
  moved.master_gain = 0.25f;
  auto incompatible = *build_mix_plan(moved, 1'024);
  // 0.7 is in neither plan, so finding it in the new mix proves the copy. A false return therefore
  // does not mean that the new mix is untouched.
  old_mix.master.settle(0.7);
  EXPECT_FALSE(carry_over_mix_state(incompatible, old_mix));
  EXPECT_EQ(incompatible.master.current, 0.7);  // copied all the same
}

TEST(MixWindowTest, InactiveSourcesCatchTheirRampsUp) {
  auto mix = *build_mix_plan(plan_of({source_at(0, 0, 100), source_at(1, 1'000, 100)}, 2'000), 64);
  set_active_windows(mix, 0, 200);
  ASSERT_EQ(mix.active, std::vector<std::uint32_t>{0});
  mix.right_ramps[1].retarget(0.0, 10);
  const auto cache = testing::cache_of({constant_block(0, 0, 100, {0.1f, 0.1f})});
  render(mix, cache, 0, 4);  // source 1 inactive: its ramp does not advance
  EXPECT_EQ(mix.right_ramps[1].remaining, 10u);
  set_active_windows(mix, 900, 1'100);
  EXPECT_EQ(mix.active, std::vector<std::uint32_t>{1});
  // Catching up follows the frames rendered meanwhile, 4, and not the jump of the window to 900:
  // 10 - 4 = 6 frames remain, and 1.0 - 4 × 0.1 = 0.6.
  EXPECT_EQ(mix.right_ramps[1].remaining, 6u);
  EXPECT_NEAR(mix.right_ramps[1].current, 0.6, 1e-12);
}

}  // namespace
}  // namespace velmiran::audio
