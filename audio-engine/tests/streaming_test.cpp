/*
 * Checks how a mix plan becomes decoding streams and how a window of decoded frames stays ready
 * ahead of the play position. prepare_plan_streams refuses the plan or builds a PlanStreams,
 * fill_stream_window then runs until it gives mix resources or an error, and render_mix reads
 * those. The fills leave their window in the state, from which needs_refill decides. The fixture's
 * tests share one sine file and its decoded frames; the last test writes the state by hand
 * instead.
 */
#include "audio_engine/streaming.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "engine_fixtures.hpp"

namespace velmiran::audio {
namespace {

using namespace std::chrono_literals;
using testing::plan_of;
using testing::source_at;

constexpr std::uint64_t block_frames = 16'384;

// The id has to be that of a source in the plan: preparation refuses a list that lacks a source,
// names one twice or names an unknown one.
PlanMedia media_for(const std::filesystem::path& path, std::uint32_t id) {
  return {LocalPath(path), 0.0, id, 0, 48'000, true};
}

// Fills with the session's 1 ms time-out until the window is ready or fails.
FillOutcome fill_until_done(PlanStreams& state, std::uint64_t position, std::uint64_t span,
                            int* rounds = nullptr) {
  std::atomic<bool> cancel{false};
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (int round = 1;; ++round) {
    auto outcome = fill_stream_window(state, position, span, 1ms, cancel, testing::ffmpeg);
    // The clock is read after the fill, so at least one round runs. Past 20 s the caller gets the
    // FillPending itself and its check for MixResources fails instead of hanging.
    if (!std::holds_alternative<FillPending>(outcome) ||
        std::chrono::steady_clock::now() > deadline) {
      if (rounds) *rounds = round;
      return outcome;
    }
  }
}

class StreamingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TempDir();
    sine_ = testing::make_sine_wav(folder_->path(), "sine.wav", 3.0);
    // The whole file, decoded once, to compare with.
    auto decoder = PcmDecoder::start(testing::ffmpeg, sine_, DecodeRequest{});
    std::atomic<bool> cancel{false};
    // A pending poll is tried again, a block is appended in order, and any other result ends the
    // loop.
    while (true) {
      auto polled = decoder->poll(cancel, 100ms);
      if (auto* block = std::get_if<PcmBlock>(&polled)) {
        whole_.insert(whole_.end(), block->frames.begin(), block->frames.end());
      } else if (!std::holds_alternative<PcmPending>(polled)) {
        break;
      }
    }
  }
  static void TearDownTestSuite() { delete folder_; }
  static inline testing::TempDir* folder_ = nullptr;
  static inline std::filesystem::path sine_;
  // Index n is file frame n, so a test can look up the sample it expects.
  static inline std::vector<Frame> whole_;
};

TEST_F(StreamingTest, PreparationRefusals) {
  const auto plan = plan_of({source_at(0, 0, 1'000), source_at(1, 0, 1'000)}, 1'000);
  struct Case {
    const char* name;
    std::vector<PlanMedia> media;
    const char* message;
  };
  PlanMedia bad_rate = media_for(sine_, 1);
  bad_rate.media_sample_rate = 0;
  const std::vector<Case> cases = {
      {"one missing", {media_for(sine_, 0)}, "Les médias du plan de lecture sont incomplets."},
      {"same source twice",
       {media_for(sine_, 0), media_for(sine_, 0)},
       "Les médias du plan de lecture sont incomplets."},
      {"unknown source",
       {media_for(sine_, 0), media_for(sine_, 5)},
       "Les médias du plan de lecture sont incomplets."},
      {"missing file",
       {media_for(sine_, 0), media_for(folder_->path() / "none.wav", 1)},
       "Le média local est introuvable."},
      {"rate 0", {media_for(sine_, 0), bad_rate}, "Configuration de décodage invalide."},
  };
  for (const auto& c : cases) {
    const auto prepared = prepare_plan_streams(plan, c.media, 1.0, block_frames);
    ASSERT_FALSE(prepared) << c.name;
    EXPECT_EQ(prepared.error().message, c.message) << c.name;
  }
  // The empty list would be incomplete as well; getting the plan message shows that a block size
  // of 0 is refused before the media are matched.
  EXPECT_EQ(prepare_plan_streams(plan, {}, 1.0, 0).error().message, "Plan de mixage invalide.");
}

// In the table every source starts at frame 0, so all of a case overlap. At 480,000 frames each,
// 15 fit the memory and 16 do not; at 10 frames each the count decides, with 21 accepted and 22
// refused under another message.
TEST_F(StreamingTest, MemoryBudgetOfOverlappingSources) {
  struct Case {
    std::uint32_t count;
    std::uint64_t length;
    const char* message;  // null: accepted
  };
  for (const auto& c :
       {Case{15, 480'000, nullptr},
        Case{16, 480'000, "Trop de sources pour la mémoire de préparation audio."},
        Case{21, 10, nullptr}, Case{22, 10, "Trop de sources audio simultanées."}}) {
    std::vector<EngineSource> sources;
    std::vector<PlanMedia> media;
    for (std::uint32_t i = 0; i < c.count; ++i) {
      sources.push_back(source_at(i, 0, c.length));
      media.push_back(media_for(sine_, i));
    }
    const auto prepared = prepare_plan_streams(plan_of(sources, 480'000), media, 1.0, block_frames);
    EXPECT_EQ(prepared.ok(), c.message == nullptr) << c.count;
    if (!prepared && c.message) {
      EXPECT_EQ(prepared.error().message, c.message) << c.count;
    }
  }
  // Sources one after another never overlap: 40 of them fit.
  std::vector<EngineSource> sources;
  std::vector<PlanMedia> media;
  for (std::uint32_t i = 0; i < 40; ++i) {
    // Source i ends 20,000 frames before the next begins; the last one ends at 19,980,000, inside
    // the plan.
    sources.push_back(source_at(i, i * 500'000ULL, 480'000));
    media.push_back(media_for(sine_, i));
  }
  EXPECT_TRUE(prepare_plan_streams(plan_of(sources, 20'000'000), media, 1.0, block_frames));
}

TEST_F(StreamingTest, FillsAheadOfThePlayPositionWithTheFilesSamples) {
  // Source 0 plays the file from its start; source 1 starts at 0.5 s from media second 1.
  auto plan = plan_of({source_at(0, 0, 144'000), source_at(1, 24'000, 48'000, 1.0f, 0.0f, 48'000)},
                      144'000);
  auto state =
      *prepare_plan_streams(plan, {media_for(sine_, 0), media_for(sine_, 1)}, 1.0, block_frames);
  const std::uint64_t position = 12'000;
  const std::uint64_t span = 30'784;  // 0.3 s + one callback of 16,384
  auto outcome = fill_until_done(state, position, span);
  ASSERT_TRUE(std::holds_alternative<MixResources>(outcome))
      << std::get<AudioError>(outcome).message;
  auto& bundle = std::get<MixResources>(outcome);
  EXPECT_EQ(state.ready_start, position);
  EXPECT_EQ(state.ready_end, position + span);
  EXPECT_TRUE(mix_has_pcm(bundle, position, span));
  EXPECT_LE(bundle.cache.used_bytes(), state.budget_bytes);

  std::vector<Frame> out(block_frames);
  for (std::uint64_t from = position; from < position + span; from += block_frames) {
    const auto mixed = render_mix(bundle.mix, bundle.cache, bundle.ends, from, out);
    ASSERT_EQ(mixed.status, MixStatus::rendered);
    for (std::uint64_t i = 0; i < block_frames; i += 101) {
      const std::uint64_t t = from + i;
      float expected = whole_[t].left;
      // Source 1 sounds over timeline frames [24,000, 72,000) and reads one second into the file:
      // at t = 30,000 it adds file frame 54,000 to source 0's frame 30,000.
      if (t >= 24'000 && t < 72'000) expected += whole_[t - 24'000 + 48'000].left;
      ASSERT_FLOAT_EQ(out[i].left, expected) << t;
    }
  }

  // Refill decisions: due while less than one second is ready ahead of the position.
  EXPECT_TRUE(needs_refill(state, position));
  // An unlimited span is cut to the state's own lead, and reaching that lead makes the window
  // complete.
  ASSERT_TRUE(std::holds_alternative<MixResources>(fill_until_done(state, position, u64_max)));
  EXPECT_EQ(state.ready_end, position + state.lead_frames);
  EXPECT_TRUE(state.complete);
  EXPECT_FALSE(needs_refill(state, position));
  // The limit is inclusive: 48,001 frames left are enough, exactly 48,000 already call for a
  // refill.
  EXPECT_FALSE(needs_refill(state, state.ready_end - 48'001));
  EXPECT_TRUE(needs_refill(state, state.ready_end - 48'000));
  EXPECT_TRUE(needs_refill(state, position - 1));
  // Inside the window its start is kept, so 12,010 gives 12,000. The window's end is exclusive: a
  // position on it begins a new window there.
  EXPECT_EQ(refill_start(state, position + 10), position);
  EXPECT_EQ(refill_start(state, state.ready_end), state.ready_end);

  // Already covered: the next fill answers at once from the blocks it holds.
  int rounds = 0;
  outcome = fill_until_done(state, position, span, &rounds);
  EXPECT_TRUE(std::holds_alternative<MixResources>(outcome));
  EXPECT_EQ(rounds, 1);
}

TEST_F(StreamingTest, ShortMediaEndsAndPositionLimits) {
  // Media frames 100,000… of a 144,000-frame file over 92,000 timeline frames: satisfied once
  // the decoder has finished.
  auto state =
      *prepare_plan_streams(plan_of({source_at(0, 100'000, 92'000, 1.0f, 0.0f, 100'000)}, 192'000),
                            {media_for(sine_, 0)}, 1.0, block_frames);
  // The window runs to the plan's end at 192,000 but the file stops at 144,000, so the last 48,000
  // frames have no samples to wait for.
  auto outcome = fill_until_done(state, 120'000, 72'000);
  ASSERT_TRUE(std::holds_alternative<MixResources>(outcome))
      << std::get<AudioError>(outcome).message;
  const auto& bundle = std::get<MixResources>(outcome);
  ASSERT_EQ(bundle.ends.size(), 1u);
  EXPECT_EQ(bundle.ends[0].end_frame, 144'000u);
  EXPECT_TRUE(mix_has_pcm(bundle, 120'000, 72'000));

  // A position equal to the plan's length is still accepted, with nothing left to play; one frame
  // further is refused.
  EXPECT_TRUE(std::holds_alternative<MixResources>(fill_until_done(state, 192'000, 100)));
  const auto beyond = fill_until_done(state, 192'001, 100);
  EXPECT_EQ(std::get<AudioError>(beyond).message, "Position de lecture invalide.");
}

TEST_F(StreamingTest, ReplacedPlanKeepsDecodersAndBlocks) {
  auto plan = plan_of({source_at(0, 0, 144'000)}, 144'000, 1);
  auto old = *prepare_plan_streams(plan, {media_for(sine_, 0)}, 1.0, block_frames);
  ASSERT_TRUE(std::holds_alternative<MixResources>(fill_until_done(old, 0, 30'784)));
  // Counted before the move below, after which old must no longer be read.
  const auto blocks = old.streams[0].blocks.size();
  ASSERT_GT(blocks, 0u);
  ASSERT_TRUE(old.streams[0].decoder);

  // Only generation and gain change; neither alters the decoded samples, so decoder and blocks can
  // be carried over.
  auto louder = plan;
  louder.generation = 2;
  louder.sources[0].gain = 0.5f;
  auto next = *prepare_plan_streams(louder, {media_for(sine_, 0)}, 1.0, block_frames);
  transfer_streams(next, std::move(old));
  ASSERT_TRUE(next.streams[0].decoder);
  ASSERT_EQ(next.streams[0].blocks.size(), blocks);
  // The blocks were decoded under generation 1; the transfer restamps them so that they belong to
  // the new plan.
  for (const auto& block : next.streams[0].blocks) EXPECT_EQ(block.generation, 2u);
  // Further along, the carried decoder's new blocks join the new generation's cache.
  auto outcome = fill_until_done(next, 30'000, 60'000);
  ASSERT_TRUE(std::holds_alternative<MixResources>(outcome))
      << std::get<AudioError>(outcome).message;
  EXPECT_EQ(std::get<MixResources>(outcome).generation, 2u);

  // A new generation did not prevent reuse above, so it is the speed of 2.0 that makes the
  // transfer drop decoder and blocks here.
  auto faster = louder;
  faster.generation = 3;
  auto other_speed = *prepare_plan_streams(faster, {media_for(sine_, 0)}, 2.0, block_frames);
  transfer_streams(other_speed, std::move(next));
  EXPECT_FALSE(other_speed.streams[0].decoder);
  EXPECT_TRUE(other_speed.streams[0].blocks.empty());
}

TEST_F(StreamingTest, LoopWindowWrapsToTheLoopStart) {
  auto state = *prepare_plan_streams(plan_of({source_at(0, 0, 144'000)}, 144'000),
                                     {media_for(sine_, 0)}, 1.0, block_frames);
  EXPECT_FALSE(set_stream_loop(state, std::pair{100, 100}));
  EXPECT_FALSE(set_stream_loop(state, std::pair{0, 144'001}));
  ASSERT_TRUE(set_stream_loop(state, std::pair{10'000, 40'000}));
  // 0.5 s before the loop end with a 1 s span: the window wraps to the loop start, up to the
  // position itself.
  auto outcome = fill_until_done(state, 16'000, 48'000);
  ASSERT_TRUE(std::holds_alternative<MixResources>(outcome));
  const auto& bundle = std::get<MixResources>(outcome);
  EXPECT_TRUE(state.wrap_ready);
  // From 16,000 the loop end is 24,000 frames away, which leaves 24,000 of the span for the wrap.
  // From 10,000 that would reach 34,000, but the wrap stops at 16,000, where the main part begins,
  // so the loop's 30,000 frames are held once.
  EXPECT_EQ(state.ready_end, 40'000u);
  EXPECT_EQ(state.wrap_ready_start, 10'000u);
  EXPECT_EQ(state.wrap_ready_end, 16'000u);
  EXPECT_TRUE(state.complete);
  EXPECT_TRUE(mix_has_pcm(bundle, 10'000, 30'000));
  EXPECT_FALSE(needs_refill(state, 16'000));
  // Only 1,000 frames remain before the loop end and 6,000 in the wrap, yet nothing is due because
  // the whole loop is held.
  EXPECT_FALSE(needs_refill(state, 39'000));
}

TEST_F(StreamingTest, EnvelopeUpdates) {
  auto state = *prepare_plan_streams(plan_of({source_at(0, 0, 1'000)}, 1'000),
                                     {media_for(sine_, 0)}, 1.0, block_frames);
  // Differs from the accepted envelope below only in its value, 5.0 against 0.5, so the value
  // causes the refusal.
  auto bad =
      std::make_shared<const std::vector<EnvelopePoint>>(std::vector<EnvelopePoint>{{0, 5.0f}});
  EXPECT_EQ(update_source_envelope(state, 0, bad).error().message, "Enveloppe audio invalide.");
  EXPECT_EQ(update_source_envelope(state, 1, nullptr).error().message, "Source audio inconnue.");
  auto good =
      std::make_shared<const std::vector<EnvelopePoint>>(std::vector<EnvelopePoint>{{0, 0.5f}});
  ASSERT_TRUE(update_source_envelope(state, 0, good));
  // Compares shared pointers: the plan refers to the very vector passed in, not to an equal copy.
  EXPECT_EQ(state.plan.sources[0].envelope, good);
}

// The wrap adds to the frames left only when the ready part reaches the loop end. From 260,000
// that gives 40,000 + 20,000 = 60,000, enough; from 280,000 it gives 40,000, so a refill is due.
// With ready_end at 250,000, position 210,000 has just 40,000 left, whatever the wrap holds.
TEST(RefillTest, DecisionTable) {
  struct Case {
    const char* name;
    bool loop;
    std::uint64_t ready_start, ready_end;
    bool wrap;
    std::uint64_t wrap_end;
    std::uint64_t position;
    bool refill;
  };
  // One second is 48,000 frames; the loop runs over [100,000, 300,000).
  const std::vector<Case> cases = {
      {"no loop, less than a second left", false, 0, 300'000, false, 0, 260'000, true},
      {"no loop, enough left", false, 0, 300'000, false, 0, 250'000, false},
      {"no loop, before the ready range", false, 10, 300'000, false, 0, 5, true},
      {"no loop, ready to the end", false, 0, 1'000'000, false, 0, 999'000, false},
      {"past the loop end counts as no loop", true, 0, 300'000, false, 0, 400'000, true},
      {"main part, enough left", true, 170'000, 250'000, true, 160'000, 200'000, false},
      {"main part, less than a second", true, 170'000, 250'000, true, 160'000, 210'000, true},
      {"in the wrap, enough left", true, 170'000, 250'000, true, 160'000, 105'000, false},
      {"in the wrap, near its end", true, 170'000, 250'000, true, 160'000, 150'000, true},
      {"before the loop", true, 170'000, 250'000, true, 160'000, 50'000, true},
      {"to the loop end plus wrap, enough", true, 250'000, 300'000, true, 120'000, 260'000, false},
      {"to the loop end plus wrap, short", true, 250'000, 300'000, true, 120'000, 280'000, true},
      {"in a short wrap", true, 250'000, 300'000, true, 120'000, 110'000, true},
      {"whole loop ready", true, 100'000, 300'000, false, 0, 299'999, false},
  };
  for (const auto& c : cases) {
    PlanStreams state;
    // No sources are needed, but the length is: a window ready to 1,000,000 reaches the plan's
    // end, so position 999,000 needs no refill with 1,000 frames left.
    state.plan = plan_of({}, 1'000'000);
    state.loop_enabled = c.loop;
    state.loop_start = 100'000;
    state.loop_end = 300'000;
    state.ready_start = c.ready_start;
    state.ready_end = c.ready_end;
    state.wrap_ready = c.wrap;
    state.wrap_ready_start = 100'000;
    state.wrap_ready_end = c.wrap_end;
    EXPECT_EQ(needs_refill(state, c.position), c.refill) << c.name;
  }
}

}  // namespace
}  // namespace velmiran::audio
