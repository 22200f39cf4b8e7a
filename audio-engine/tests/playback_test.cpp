/*
 * Checks the playback engine and its renderer, which work on the two sides of a transfer. The
 * control side claims a generation, publishes a plan with its decoded blocks and queues commands,
 * and the renderer takes these in when a block is rendered. The test then reads the status and
 * compares the samples. Decoded sound is a ramp whose value depends on the frame, so a sample
 * tells which frame was played. The order counts: a plan or command must carry the claimed
 * generation, and nothing sounds until the video is ready or an anchor is given.
 */
#include "audio_engine/playback.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "render_harness.hpp"

namespace velmiran::audio {
namespace {

using testing::ramp_at;
using testing::ramp_block;
using testing::RenderHarness;
using testing::source_at;
using namespace std::chrono_literals;

EnginePlan one_source_plan(std::uint64_t duration = 48'000, std::uint64_t generation = 1) {
  return testing::plan_of({source_at(0, 0, duration)}, duration, generation);
}

// The curve the fades must follow, rising from 0 at x = 0 to 1 at x = 1 with flat ends. Halfway it
// gives (3 - 1) × 0.25 = 0.5.
float smoothstep(float x) {
  return (3.0f - 2.0f * x) * x * x;
}

TEST(PlaybackEngineTest, CreationLimits) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t capacity;
    bool accepted;
  };
  // The rows sit on both sides of each limit: rates from 8,000 to 384,000 and capacities from 1 to
  // 16,384 frames are accepted, ends included.
  for (const auto& c :
       {Case{7'999, 512, false}, Case{384'001, 512, false}, Case{48'000, 0, false},
        Case{48'000, 16'385, false}, Case{8'000, 1, true}, Case{384'000, 16'384, true}}) {
    const auto made = playback_engine_new(c.rate, c.capacity, 1 << 20, 0.003, 0.005);
    EXPECT_EQ(made.ok(), c.accepted) << c.rate << " " << c.capacity;
    if (!made) {
      EXPECT_EQ(made.error().message, "Capacité de lecture invalide.");
    }
  }
  // A transfer budget of 0 is refused with words of its own, although the rate and capacity are
  // fine.
  EXPECT_EQ(playback_engine_new(48'000, 512, 0, 0, 0).error().message,
            "Capacité du transfert audio invalide.");
}

TEST(PlaybackEngineTest, FadeLengths) {
  struct Case {
    double seconds;
    std::uint32_t frames;
  };
  // 0.003 s at 48,000 Hz is 144 frames. A positive time shorter than a frame still gives 1, so a
  // requested fade does not vanish. Zero, negative and NaN times give none, and a huge time stops
  // at the 32-bit maximum instead of wrapping.
  for (const auto& c : {Case{0.0, 0}, Case{-1.0, 0}, Case{std::nan(""), 0}, Case{1e-9, 1},
                        Case{0.003, 144}, Case{1e12, 4'294'967'295U}}) {
    EXPECT_EQ(fade_length(c.seconds, 48'000), c.frames) << c.seconds;
  }
}

TEST(PlaybackEngineTest, GenerationClaims) {
  auto h = RenderHarness::make();
  EXPECT_TRUE(h.engine.claim_plan_generation(5));
  // Claiming the current generation again is allowed. Going back to 4, using 0 or passing the
  // engine's largest value is not, and these refusals leave the generation at 5.
  EXPECT_TRUE(h.engine.claim_plan_generation(5));
  for (const std::uint64_t refused : {std::uint64_t{4}, std::uint64_t{0}, max_engine_value + 1}) {
    const auto claim = h.engine.claim_plan_generation(refused);
    ASSERT_FALSE(claim);
    EXPECT_EQ(claim.error().code, AudioErrorCode::stale_generation);
    EXPECT_EQ(claim.error().message, "Préparation audio remplacée.");
  }
  EXPECT_EQ(h.engine.plan_generation(), 5u);
}

TEST(PlaybackEngineTest, CommandAcceptance) {
  auto h = RenderHarness::make();
  ASSERT_TRUE(h.engine.claim_plan_generation(2));
  struct Case {
    const char* name;
    std::uint64_t generation;
    PlaybackCommand command;
    const char* error;  // null: accepted
  };
  // The first row is wrong twice, in its generation and in its gain of 7, and the stale message
  // must win. In the loop rows no range at all is valid, since it turns looping off, but a range
  // from 10 to 10 holds no frame and is refused.
  const std::vector<Case> cases = {
      {"stale before payload", 1, PlaybackCommand::set_gain(7.0f), "Commande audio périmée."},
      {"gain 1", 2, PlaybackCommand::set_gain(1.0f), nullptr},
      {"gain -0", 2, PlaybackCommand::set_gain(-0.0f), nullptr},
      {"gain 1.0001", 2, PlaybackCommand::set_gain(1.0001f), "Commande de lecture invalide."},
      {"gain NaN", 2, PlaybackCommand::set_gain(std::nanf("")), "Commande de lecture invalide."},
      {"tempo 0.98", 2, PlaybackCommand::sync_tempo(0.98), nullptr},
      {"tempo 1.03", 2, PlaybackCommand::sync_tempo(1.03), "Commande de lecture invalide."},
      {"loop without range", 2, PlaybackCommand::loop(std::nullopt), nullptr},
      {"loop empty", 2, PlaybackCommand::loop(std::pair{10, 10}), "Commande de lecture invalide."},
      {"anchor 2^53", 2, PlaybackCommand::video_anchor(max_engine_value + 1, h.now),
       "Commande de lecture invalide."},
  };
  for (const auto& c : cases) {
    const auto queued = h.engine.queue_command(c.generation, c.command);
    EXPECT_EQ(queued.ok(), c.error == nullptr) << c.name;
    if (!queued && c.error) {
      EXPECT_EQ(queued.error().message, c.error) << c.name;
    }
    h.block(16);  // keeps the queue from filling
  }
}

TEST(PlaybackEngineTest, QueueHoldsThirtyTwoMessages) {
  auto h = RenderHarness::make();
  ASSERT_TRUE(h.engine.claim_plan_generation(1));
  // No block is rendered during these 32 calls, so the queue fills. Rendering one block below
  // empties it enough for the next command.
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(h.engine.queue_command(1, PlaybackCommand::play()));
  const auto full = h.engine.queue_command(1, PlaybackCommand::play());
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, AudioErrorCode::device_busy);
  EXPECT_EQ(full.error().message, "La file de lecture est pleine.");
  h.block(16);
  EXPECT_TRUE(h.engine.queue_command(1, PlaybackCommand::play()));
}

TEST(PlaybackEngineTest, PublishRefusals) {
  auto h = RenderHarness::make();
  ASSERT_TRUE(h.engine.claim_plan_generation(2));
  const auto stale =
      h.engine.publish_plan(testing::bundle_of(one_source_plan(100, 1), {}), 0, true);
  EXPECT_EQ(stale.error().message, "Plan audio périmé.");
  // Only the rate differs from the engine's here. The generation is the claimed one, so the check
  // for stale plans has already passed.
  auto other_rate = one_source_plan(100, 2);
  other_rate.sample_rate = 44'100;
  EXPECT_EQ(h.engine.publish_plan(testing::bundle_of(other_rate, {}), 0, true).error().message,
            "Plan incompatible avec le flux audio.");
  // The start position may equal the duration but not pass it: 101 of 100 is refused here, and 100
  // is accepted below.
  EXPECT_EQ(h.engine.publish_plan(testing::bundle_of(one_source_plan(100, 2), {}), 101, true)
                .error()
                .message,
            "Plan incompatible avec le flux audio.");
  // With no block rendered in between, these three bundles keep their slots, so a fourth has
  // nowhere to go.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(h.engine.publish_plan(testing::bundle_of(one_source_plan(100, 2), {}), 100, true));
  }
  const auto busy = h.engine.publish_plan(testing::bundle_of(one_source_plan(100, 2), {}), 0, true);
  EXPECT_EQ(busy.error().code, AudioErrorCode::device_busy);
  EXPECT_EQ(busy.error().message, "Les buffers audio précédents sont encore utilisés.");
}

TEST(RenderTest, WithoutAPlanBlocksAreSilentAndTheCounterGrows) {
  auto h = RenderHarness::make();
  for (int i = 0; i < 3; ++i) {
    for (const auto& frame : h.block(100)) ASSERT_EQ(frame.left, 0.0f);
  }
  const auto status = h.status();
  EXPECT_EQ(status.phase, PlaybackPhase::preparing);
  EXPECT_FALSE(status.audible);
  std::vector<Frame> out(10);
  // The returned counter includes the silent blocks: three of 100 frames and this one of 10 make
  // 310.
  EXPECT_EQ(h.renderer.render_block(out, false, 0, h.now), 310u);
}

TEST(RenderTest, PlaysTheMixSampleForSample) {
  auto h = RenderHarness::make();
  h.start(one_source_plan(), {ramp_block(0, 0, 48'000)}, 1'000);
  std::uint64_t frame = 1'000;
  // The sizes are uneven on purpose, down to a single frame, so that a position lost between
  // blocks would show as a jump in the ramp. Starting from 1,000 the test ends at 1,946.
  for (const std::size_t size : {512, 100, 1, 333}) {
    const auto& out = h.block(size);
    for (std::size_t i = 0; i < size; ++i, ++frame) {
      ASSERT_EQ(out[i].left, ramp_at(frame)) << frame;
      ASSERT_EQ(out[i].right, -ramp_at(frame)) << frame;
    }
  }
  const auto status = h.status();
  EXPECT_EQ(status.phase, PlaybackPhase::playing);
  EXPECT_EQ(status.position, frame);
  EXPECT_EQ(status.start_outcome, StartOutcome::none);
}

TEST(RenderTest, WaitsForTheVideoAndForPcm) {
  auto h = RenderHarness::make();
  ASSERT_TRUE(h.engine.claim_plan_generation(1));
  // 600 frames are decoded. The first audible block takes 0 to 511, which leaves 88, too few for
  // the next block of 512.
  ASSERT_TRUE(h.engine.publish_plan(testing::bundle_of(one_source_plan(), {ramp_block(0, 0, 600)}),
                                    0, true));
  h.block(256);
  EXPECT_EQ(h.status().phase, PlaybackPhase::buffering);  // video not ready
  h.command(1, PlaybackCommand::video_ready(true));
  const auto& out = h.block(512);
  // Sample 255 being frame 255 shows that the silent block rendered before the video was ready did
  // not move the position.
  EXPECT_EQ(out[255].left, ramp_at(255));
  h.block(512);  // frames 512… are missing
  const auto status = h.status();
  EXPECT_EQ(status.phase, PlaybackPhase::buffering);
  // The wait for the video was buffering too, but did not count as an underrun. Running out of
  // decoded sound does, hence 1.
  EXPECT_EQ(status.underruns, 1u);
}

TEST(RenderTest, APictureThatStallsHoldsTheSoundWhichGoesOnWithThePicture) {
  auto h = RenderHarness::make();
  h.start(one_source_plan(), {ramp_block(0, 0, 48'000)}, 0);
  h.block(512);
  h.command(1, PlaybackCommand::video_ready(false));
  auto out = h.block(256);
  auto status = h.status();
  EXPECT_EQ(status.phase, PlaybackPhase::buffering);
  // The position stays at 512 while the picture stalls, so no sound is skipped.
  EXPECT_EQ(status.position, 512u);
  for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(out[i].left, 0.0f) << i;
  h.command(1, PlaybackCommand::video_ready(true));
  out = h.block(256);
  EXPECT_EQ(h.status().phase, PlaybackPhase::playing);
  // The first block after the stall starts at frame 512, right where the sound was held.
  EXPECT_EQ(out[255].left, ramp_at(512 + 255));
}

TEST(RenderTest, StopPointsAndEndsAreSampleAccurate) {
  struct Case {
    std::uint64_t stop;
    std::uint64_t duration;
    PlaybackPhase phase;
    std::uint64_t last_frame;  // frames 0..last_frame-1 of the block sound
  };
  // Whichever comes first ends the sound. Stopping at 300 pauses, a stop at 900 lies past the
  // duration of 400 so the plan ends there, and u64_max stands for no stop command.
  for (const auto& c :
       {Case{300, 48'000, PlaybackPhase::paused, 300}, Case{900, 400, PlaybackPhase::ended, 400},
        Case{u64_max, 250, PlaybackPhase::ended, 250}}) {
    auto h = RenderHarness::make();
    h.start(one_source_plan(c.duration), {ramp_block(0, 0, c.duration)}, 0);
    if (c.stop != u64_max) h.command(1, PlaybackCommand::stop_at(c.stop));
    const auto& out = h.block(512);
    for (std::size_t i = 0; i < 512; ++i) {
      // The stop falls inside the block: sound runs up to the exact frame, and the rest of the
      // block is silent.
      ASSERT_EQ(out[i].left, i < c.last_frame ? ramp_at(i) : 0.0f) << c.stop << " " << i;
    }
    const auto status = h.status();
    EXPECT_EQ(status.phase, c.phase) << c.stop;
    EXPECT_EQ(status.position, c.last_frame) << c.stop;
  }
}

TEST(RenderTest, LoopsWrapWithoutAGap) {
  auto h = RenderHarness::make();
  h.start(one_source_plan(1'000), {ramp_block(0, 0, 1'000)}, 150);
  h.command(1, PlaybackCommand::loop(std::pair{100, 200}));
  const auto& out = h.block(512);
  for (std::size_t i = 0; i < 512; ++i) {
    // The end of the loop is exclusive. From 150 there are 50 frames up to 199, then frames 100 to
    // 199 repeat.
    const std::uint64_t expected = i < 50 ? 150 + i : 100 + (i - 50) % 100;
    ASSERT_EQ(out[i].left, ramp_at(expected)) << i;
  }
  // In the block of 512 the wraps fall at samples 50, 150, 250, 350 and 450, which makes 5. The
  // next would come at 550, so this extra frame does not add one.
  h.block(1, 0);
  EXPECT_EQ(h.status().loop_iteration, 5u);
  // A loop whose end is past the duration is refused (loop off).
  h.command(1, PlaybackCommand::loop(std::pair{100, 1'001}));
  // With looping off the position goes on from 163. The 837 frames left fit within these two
  // blocks of 512, so the plan reaches its end.
  h.block(512);
  h.block(512);
  EXPECT_EQ(h.status().phase, PlaybackPhase::ended);
}

TEST(RenderTest, FadeInFollowsTheSmoothstep) {
  auto h = RenderHarness::make(0.001);  // 48 frames
  h.start(one_source_plan(), {ramp_block(0, 0, 48'000)}, 10'000);
  const auto& out = h.block(64);
  for (std::size_t i = 0; i < 64; ++i) {
    // Dividing by 49 and not 48 keeps both ends of the fade off the limits: the first sample is
    // already above 0, and the 48th is still below full gain.
    const float gain = i < 48 ? smoothstep(static_cast<float>(i + 1) / 49.0f) : 1.0f;
    ASSERT_FLOAT_EQ(out[i].left, ramp_at(10'000 + i) * gain) << i;
  }
}

TEST(RenderTest, PauseFadesOutAndReturnsToTheAudibleFrame) {
  auto h = RenderHarness::make(0.0, 0.001);  // fade-out 48 frames
  h.start(one_source_plan(), {ramp_block(0, 0, 48'000)}, 0);
  h.block(512, 480);
  h.block(512, 480);  // rendered up to 1,024
  h.command(1, PlaybackCommand::pause());
  const auto& out = h.block(512, 480);
  for (std::size_t k = 0; k < 48; ++k) {
    // The fade-out divides by 48, so sample 47 lands exactly on 0. The fade reads on from frame
    // 1,024, past the point where the pause came.
    const float gain = 1.0f - smoothstep(static_cast<float>(k + 1) / 48.0f);
    ASSERT_FLOAT_EQ(out[k].left, ramp_at(1'024 + k) * gain) << k;
  }
  EXPECT_EQ(out[47].left, 0.0f);
  for (std::size_t k = 48; k < 512; ++k) ASSERT_EQ(out[k].left, 0.0f);
  const auto status = h.status();
  EXPECT_EQ(status.phase, PlaybackPhase::paused);
  // With 480 frames of latency the listener had heard up to 544 when 1,024 had been rendered.
  // Going back there means a resume repeats nothing heard and skips nothing unheard.
  EXPECT_EQ(status.position, 1'024u - 480u);  // heard at the device when the pause came
}

// One start against a video anchor. A positive offset means frames skipped in the media, and a
// negative one means frames of silence before the first sound.
struct AnchorCase {
  const char* name;
  double age;             // seconds before the callback
  std::int64_t short_by;  // target − position
  bool latency;
  std::uint64_t pcm_until;  // decoded frames
  StartOutcome outcome;
  std::int64_t offset;
};

TEST(RenderTest, StartsAlignWithVideoAnchors) {
  // The first two rows join the picture, one by skipping 100 frames and the other by waiting 100.
  // In the other four the anchor cannot be used, because it is 0.6 s old, 0.26 s ahead, 14,400
  // frames away or without a known latency. Playback then starts at its own position with offset
  // 0, and the outcome says why.
  const std::vector<AnchorCase> cases = {
      {"jump forward", 0.2, 100, true, 48'000, StartOutcome::joined, 100},
      {"silence first", 0.2, -100, true, 48'000, StartOutcome::joined, -100},
      {"stale", 0.6, 0, true, 48'000, StartOutcome::stale, 0},
      {"too far ahead", -0.26, 0, true, 48'000, StartOutcome::stale, 0},
      {"bounds", 0.2, -14'400, true, 48'000, StartOutcome::bounds, 0},
      {"latency unknown", 0.2, 100, false, 48'000, StartOutcome::latency, 0},
  };
  const std::uint64_t position = 40'000;
  const std::uint64_t latency = 480;
  for (const auto& c : cases) {
    auto h = RenderHarness::make();
    ASSERT_TRUE(h.engine.claim_plan_generation(1));
    ASSERT_TRUE(h.engine.publish_plan(
        testing::bundle_of(one_source_plan(), {ramp_block(0, 0, c.pcm_until)}), position, true));
    // This works backwards from the wanted distance. The picture will have moved on by the
    // anchor's age plus the latency when the sound is heard, so both are taken off. For the first
    // row 40,000 + 100 - 9,600 - 480 = 30,020.
    const auto anchor_frame = static_cast<std::uint64_t>(
        static_cast<std::int64_t>(position) + c.short_by - std::llround(c.age * 48'000) -
        (c.latency ? static_cast<std::int64_t>(latency) : 0));
    const auto at = h.now - std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::duration<double>(c.age));
    h.command(1, PlaybackCommand::video_anchor(anchor_frame, at));
    const auto& out =
        h.block(256, c.latency ? std::optional<std::uint64_t>(latency) : std::nullopt);
    const auto status = h.status();
    EXPECT_EQ(status.start_outcome, c.outcome) << c.name;
    EXPECT_EQ(status.start_offset, c.offset) << c.name;
    // The expected block in numbers: for an offset of -100 it has 100 zeros and then frame 40,000,
    // and for +100 it begins at frame 40,100.
    const std::uint64_t silent = c.offset < 0 ? static_cast<std::uint64_t>(-c.offset) : 0;
    const std::uint64_t first = position + (c.offset > 0 ? c.offset : 0);
    for (std::size_t i = 0; i < 256; ++i) {
      const float expected = i < silent ? 0.0f : ramp_at(first + i - silent);
      ASSERT_EQ(out[i].left, expected) << c.name << " " << i;
    }
  }
}

// Output latency plus transit can pass the time the picture takes to start: the picture is set
// to start later, and the sound waits for it in silence rather than skipping what it missed.
TEST(RenderTest, AnAnchorSetAheadStartsInSilenceThenFromTheAnchor) {
  const std::uint64_t position = 40'000;
  const std::uint64_t latency = 480;
  auto h = RenderHarness::make();
  ASSERT_TRUE(h.engine.claim_plan_generation(1));
  ASSERT_TRUE(h.engine.publish_plan(
      testing::bundle_of(one_source_plan(), {ramp_block(0, 0, 60'000)}), position, true));
  // The picture shows the engine's place 200 ms from now.
  h.command(1, PlaybackCommand::video_anchor(position, h.now + std::chrono::milliseconds(200)));
  std::vector<Frame> heard;
  // 25 blocks of 480 make 12,000 frames, enough to hold the whole silence and 2,880 frames of
  // sound after it. The silence runs across many callbacks, so it must be carried from block to
  // block.
  for (int i = 0; i < 25; ++i) {
    const auto& out = h.block(480, latency);
    heard.insert(heard.end(), out.begin(), out.end());
  }
  const auto status = h.status();
  // 200 ms are 9,600 frames. Sound rendered now is heard 480 frames later, so the silence is
  // shorter by that much: 9,120.
  const std::uint64_t silent = 9'600 - latency;
  EXPECT_EQ(status.start_outcome, StartOutcome::joined);
  EXPECT_EQ(status.start_offset, -static_cast<std::int64_t>(silent));
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const float expected = i < silent ? 0.0f : ramp_at(position + i - silent);
    ASSERT_EQ(heard[i].left, expected) << i;
  }
}

// Under load the sound at the picture's place may not be decoded yet when the picture is
// ready: the start waits for it, silent, and then joins the picture that ran on meanwhile.
TEST(RenderTest, AStartWaitsForTheSoundAtItsAnchorThenJoinsThePicture) {
  const std::uint64_t position = 40'000;
  const std::uint64_t latency = 480;
  auto h = RenderHarness::make();
  ASSERT_TRUE(h.engine.claim_plan_generation(1));
  // Sound is decoded up to 40,400, and the picture calls for 40,100. The 300 frames from there
  // would fill this block of 256, yet the start still waits.
  ASSERT_TRUE(h.engine.publish_plan(
      testing::bundle_of(one_source_plan(), {ramp_block(0, 0, 40'400)}), position, true));
  // The picture shows frame `position + 100 − latency` now, minus its age.
  const double age = 0.2;
  const auto anchor_frame = position + 100 - 9'600 - latency;
  h.command(1, PlaybackCommand::video_anchor(
                   anchor_frame, h.now - std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::duration<double>(age))));
  auto out = h.block(256, latency);
  auto status = h.status();
  EXPECT_EQ(status.phase, PlaybackPhase::buffering);
  EXPECT_EQ(status.start_outcome, StartOutcome::pcm);
  // While waiting the position does not follow the picture. It stays at 40,000, and later offsets
  // are counted from there.
  EXPECT_EQ(status.position, position);
  for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(out[i].left, 0.0f) << i;

  // Decoded now: the sound starts where the picture has come to, 256 frames later.
  ASSERT_TRUE(h.engine.publish_plan(
      testing::bundle_of(one_source_plan(), {ramp_block(0, 0, 48'000)}), position, true));
  out = h.block(256, latency);
  status = h.status();
  EXPECT_EQ(status.phase, PlaybackPhase::playing);
  EXPECT_EQ(status.start_outcome, StartOutcome::joined);
  // The target was 100 frames ahead, and the picture ran on for the 256 frames of the silent
  // block, so the sound joins at 40,356.
  EXPECT_EQ(status.start_offset, 100 + 256);
  EXPECT_EQ(out[255].left, ramp_at(position + 100 + 256 + 255));

  // A wait is bounded: an anchor too old to join starts from the engine's own place.
  const std::uint64_t early = 10'000;
  auto late = RenderHarness::make();
  ASSERT_TRUE(late.engine.claim_plan_generation(1));
  ASSERT_TRUE(late.engine.publish_plan(
      testing::bundle_of(one_source_plan(), {ramp_block(0, 0, early + 400)}), early, true));
  // This anchor has no age: its target is 10,100 now and moves 480 frames further with each silent
  // block, while decoding stops at 10,400.
  late.command(1, PlaybackCommand::video_anchor(early + 100 - latency, late.now));
  int waited = 0;
  // The first block is rendered in the loop's opening part and is not counted in waited, which
  // counts the blocks rendered in the body.
  for (late.block(480, latency); late.status().start_outcome == StartOutcome::pcm; ++waited) {
    EXPECT_EQ(late.status().phase, PlaybackPhase::buffering);
    late.block(480, latency);
  }
  // Half a second on, the picture is out of reach.
  EXPECT_EQ(late.status().start_outcome, StartOutcome::bounds);
  // 50 more blocks of 480 frames are 24,000 frames, half a second at 48,000 Hz.
  EXPECT_EQ(waited, 50);
}

TEST(RenderTest, IncompatiblePlanCrossfadesCompatibleOneSwaps) {
  auto h = RenderHarness::make();
  auto plan = one_source_plan();
  h.start(plan, {ramp_block(0, 0, 48'000)}, 0);
  h.block(512);
  // Same generation, the source now starts 1,000 frames later in its media: not compatible.
  auto moved = plan;
  // Timeline frame 512 now plays media frame 1,512. The old and new sound do not match at the
  // switch, and a plain swap would click.
  moved.sources[0].source_start_frame = 1'000;
  ASSERT_TRUE(
      h.engine.publish_plan(testing::bundle_of(moved, {ramp_block(0, 0, 49'000)}), 0, true));
  auto out = h.block(512);
  for (std::size_t i = 0; i < 480; i += 37) {
    // Over 480 frames the old plan's share falls from 1 to 1/480 while the new one's rises, and
    // the two shares add up to 1. Both are read at their own media frame for the same timeline
    // position.
    const float t = static_cast<float>(480 - i) / 480.0f;
    const float expected = ramp_at(512 + i) * t + ramp_at(1'512 + i) * (1.0f - t);
    ASSERT_FLOAT_EQ(out[i].left, expected) << i;
  }
  EXPECT_EQ(out[0].left, ramp_at(512));
  // The crossfade is over at sample 480: timeline frame 512 + 480 = 992, plus the offset of 1,000,
  // is 1,992.
  EXPECT_EQ(out[480].left, ramp_at(1'992));
  // Only the gain changes: carried over, no crossfade, the gain glides over 480 frames.
  auto louder = moved;
  louder.sources[0].gain = 0.5f;
  ASSERT_TRUE(
      h.engine.publish_plan(testing::bundle_of(louder, {ramp_block(0, 0, 49'000)}), 0, true));
  out = h.block(512);
  // This block starts at timeline frame 1,024, which is media frame 2,024. The gain glides from 1
  // to 0.5, so the first of 480 steps has lost 0.5 / 480.
  EXPECT_NEAR(out[0].left, ramp_at(2'024) * (1.0f - 0.5f / 480.0f), 1e-7);
  EXPECT_FLOAT_EQ(out[500].left, ramp_at(2'524) * 0.5f);
  h.engine.reclaim_returned_resources();
}

TEST(RenderTest, NewGenerationResetsAndOldBundlesComeBack) {
  auto h = RenderHarness::make(0.0, 0.001);
  h.start(one_source_plan(48'000, 1), {ramp_block(0, 0, 48'000)}, 0);
  h.block(512);
  // Generation 2 is published; a bundle of generation 1 still queued is released unplayed.
  h.start(one_source_plan(48'000, 2), {ramp_block(0, 0, 48'000)}, 5'000);
  const auto& out = h.block(512);
  // The old sound fades out over 48 frames from where it stopped, then the new plan plays.
  EXPECT_FLOAT_EQ(out[0].left, ramp_at(512) * (1.0f - smoothstep(1.0f / 48.0f)));
  EXPECT_EQ(out[47].left, 0.0f);
  // The engine was made without a fade-in, so the new plan enters at full gain on frame 5,000 as
  // soon as the 48 fading frames are over. None of its sound is lost under the fade.
  EXPECT_EQ(out[48].left, ramp_at(5'000));
  EXPECT_EQ(h.status().generation, 2u);
  // Commands of generation 1 are refused at the control side.
  EXPECT_EQ(h.engine.queue_command(1, PlaybackCommand::play()).error().message,
            "Commande audio périmée.");
  // Three slots: the released bundle came back, so three more can be published.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(h.engine.publish_plan(
        testing::bundle_of(one_source_plan(48'000, 2), {ramp_block(0, 0, 48'000)}), 0, true));
  }
}

TEST(RenderTest, HandOverOfAnOlderGenerationIsReleasedUnplayed) {
  auto h = RenderHarness::make();
  ASSERT_TRUE(h.engine.claim_plan_generation(1));
  ASSERT_TRUE(h.engine.publish_plan(
      testing::bundle_of(one_source_plan(48'000, 1), {ramp_block(0, 0, 48'000)}), 0, true));
  ASSERT_TRUE(h.engine.claim_plan_generation(2));  // before the renderer saw the plan
  // The renderer meets the bundle of generation 1 for the first time after generation 2 was
  // claimed. It must not play even one frame of it.
  for (const auto& frame : h.block(256)) ASSERT_EQ(frame.left, 0.0f);
  const auto status = h.status();
  // The status already shows generation 2 although no plan of that generation was published, so
  // the phase is back to preparing.
  EXPECT_EQ(status.generation, 2u);
  EXPECT_EQ(status.phase, PlaybackPhase::preparing);
  // The bundle came back: all three slots take a plan again.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(h.engine.publish_plan(testing::bundle_of(one_source_plan(48'000, 2), {}), 0, true));
  }
}

TEST(RenderTest, SyncTempoLastsHalfASecond) {
  auto h = RenderHarness::make();
  // Ten seconds of sound are far more than the 80 blocks use, so the end of the plan cannot
  // disturb the measured rates.
  h.start(one_source_plan(480'000), {ramp_block(0, 0, 480'000)}, 0);
  h.block(512, 0);
  h.command(1, PlaybackCommand::sync_tempo(1.02));
  std::vector<double> rates;
  for (int i = 0; i < 80; ++i) {  // 80 × 512 frames = 0.85 s
    h.block(512, 0);
    rates.push_back(h.status().clock_rate);
  }
  // One block lasts about 10.7 ms, so index 10 is read at about 0.12 s, index 40 at 0.44 s and
  // index 47 at 0.51 s, just after the half second is over.
  EXPECT_GT(rates[10], 1.0);
  EXPECT_GT(rates[40], rates[10]);     // still rising at 0.43 s
  EXPECT_LT(rates.back(), rates[47]);  // falling again after 0.5 s
  // The command asks for 1.02, but the rate climbs gradually and falls back before it gets there.
  // It may not go above 1.005 in this run.
  EXPECT_LE(*std::max_element(rates.begin(), rates.end()), 1.005);
}

TEST(StatusReaderTest, SnapshotRules) {
  const auto base = std::chrono::steady_clock::now();
  PlaybackStatus status(base);
  status.sequence = 7;  // a publication that never ends
  // An odd sequence marks a publication in progress, whose fields may be half old and half new.
  // The reader gives up with no snapshot and does not wait for ever.
  EXPECT_FALSE(snapshot_playback_status(status, base));
  status.sequence = 8;
  // Stored numbers are turned back into enum values, and 6 matches none: the phase then reads as
  // preparing and the outcome as 0. The value 4 is known to both.
  for (const auto& [stored, phase] :
       std::vector<std::pair<std::uint64_t, PlaybackPhase>>{{0, PlaybackPhase::preparing},
                                                            {4, PlaybackPhase::ended},
                                                            {6, PlaybackPhase::preparing}}) {
    status.phase = stored;
    status.start_outcome = stored;
    const auto copy = snapshot_playback_status(status, base);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->phase, phase);
    EXPECT_EQ(static_cast<int>(copy->start_outcome), stored == 4 ? 4 : 0);
  }
  // Nothing has been heard yet, so the audible position is empty and not 0, which would be a real
  // frame.
  EXPECT_FALSE(snapshot_playback_status(status, base)->audible);
  status.audible = 12;
  status.clock = 1'000'000'000;  // published 1 s after base
  const auto copy = snapshot_playback_status(status, base + 3s);
  EXPECT_EQ(copy->audible, 12u);
  // The clock holds nanoseconds counted from base. Published at 1 s and read at 3 s, the status is
  // 2 s old.
  EXPECT_NEAR(copy->clock_age, 2.0, 1e-9);
  // Reading at base, before the publication time, would give an age of -1 s. It is held at 0.
  EXPECT_EQ(snapshot_playback_status(status, base)->clock_age, 0.0);
}

TEST(StatusReaderTest, PositionInSecondsFallsBackWhileAnotherGenerationPlays) {
  auto h = RenderHarness::make();
  h.start(one_source_plan(), {ramp_block(0, 0, 48'000)}, 0);
  h.block(480);
  // The 480 rendered frames at speed 2 cover 480 × 2 / 48,000 = 0.02 s of the project, so the
  // speed turns output time back into project time.
  EXPECT_DOUBLE_EQ(h.engine.position_seconds(1, 2.0, 48'000, 9.0, 60.0), 480 * 2.0 / 48'000);
  // Generation 2 is not the one playing, so the fallback of 9 s is returned. The last argument
  // caps it, giving 4 when the duration is 4, and a NaN duration sets no cap.
  EXPECT_DOUBLE_EQ(h.engine.position_seconds(2, 1.0, 48'000, 9.0, 60.0), 9.0);
  EXPECT_DOUBLE_EQ(h.engine.position_seconds(2, 1.0, 48'000, 9.0, 4.0), 4.0);
  EXPECT_DOUBLE_EQ(h.engine.position_seconds(2, 1.0, 48'000, 9.0, std::nan("")), 9.0);
}

}  // namespace
}  // namespace velmiran::audio
