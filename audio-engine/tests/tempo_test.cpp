/*
 * Checks the tempo corrector, which plays a source slightly faster or slower by resampling it with
 * a kernel. The source is a sine that can be computed at any frame, so copied output is compared
 * exactly and resampled output against a formula. Several tests go through drive, which feeds the
 * corrector's own position back into the next call. Position and ratio carry over between calls,
 * so some tests first run the corrector until its ratio has settled.
 */
#include "audio_engine/tempo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace velmiran::audio {
namespace {

constexpr std::uint32_t rate = 48'000;

// Source frame p holds sin(2π f p / rate) on the left and a constant on the right.
class SineSource final : public MixSource {
 public:
  explicit SineSource(double frequency) : frequency_(frequency) {}
  // Static so that tests compute expected samples with the very expression render uses; the exact
  // float comparisons depend on it.
  static float at(double frequency, std::uint64_t p) {
    return static_cast<float>(std::sin(2 * M_PI * frequency * static_cast<double>(p) / rate));
  }
  MixStatus render(std::uint64_t position, std::span<Frame> out) override {
    // A request that reaches past the limit is refused whole: nothing is written and rendered does
    // not grow.
    if (starve_from_ && position + out.size() > *starve_from_) return MixStatus::starved;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = {at(frequency_, position + i), 0.25f};
    rendered += out.size();
    return MixStatus::rendered;
  }
  std::optional<std::uint64_t> starve_from_;
  std::uint64_t rendered = 0;

 private:
  double frequency_;
};

struct Run {
  std::vector<Frame> frames;
  std::vector<double> positions;  // source position of each call's first frame
};

// Calls the corrector like the renderer does: position = floor(source position) after each.
Run drive(TempoCorrector& corrector, SineSource& source, std::uint64_t& position, std::size_t calls,
          std::size_t block, double factor,
          std::uint64_t end = std::numeric_limits<std::uint64_t>::max()) {
  Run run;
  std::vector<Frame> out(block);
  for (std::size_t c = 0; c < calls; ++c) {
    const auto outcome = corrector.correct_block(position, out, end, factor, source);
    EXPECT_EQ(outcome.status, MixStatus::rendered);
    // A call cut short by end delivers only the first outcome.frames entries; the rest of out is
    // not output.
    run.frames.insert(run.frames.end(), out.begin(), out.begin() + outcome.frames);
    run.positions.push_back(outcome.source_position);
    // The fraction stays inside the corrector. A position that does not follow on counts as a jump
    // and re-seats it, so the next one must come from the corrector itself.
    position = static_cast<std::uint64_t>(std::floor(corrector.source_position()));
  }
  return run;
}

TEST(TempoTest, KernelRowsAreUnitGainWithExactEndPhases) {
  TempoCorrector corrector(rate, 512);
  for (std::size_t phase = 0; phase < kernel_phases; ++phase) {
    double sum = 0.0;
    for (std::size_t tap = 0; tap < kernel_taps; ++tap) sum += corrector.kernel(phase, tap);
    ASSERT_NEAR(sum, 1.0, 1e-5) << phase;
  }
  // Phase counts 1/512 steps from tap 31 to tap 32: row 0 copies the first, row 512 the second,
  // and row 256 lies half-way.
  EXPECT_EQ(corrector.kernel(0, 31), 1.0f);
  EXPECT_EQ(corrector.kernel(0, 30), 0.0f);
  EXPECT_EQ(corrector.kernel(512, 32), 1.0f);
  EXPECT_GT(corrector.kernel(256, 31), 0.6f);  // half-way: the two middle taps dominate
}

TEST(TempoTest, FactorOneCopiesTheMixExactly) {
  TempoCorrector corrector(rate, 512);
  SineSource source(440.0);
  std::uint64_t position = 1'000;
  const auto run = drive(corrector, source, position, 20, 333, 1.0);
  ASSERT_EQ(run.frames.size(), 20u * 333u);
  for (std::size_t i = 0; i < run.frames.size(); ++i) {
    ASSERT_EQ(run.frames[i].left, SineSource::at(440.0, 1'000 + i)) << i;
  }
  EXPECT_FALSE(corrector.resampling());
}

TEST(TempoTest, FactorsAreClampedAndNonFiniteMeansOne) {
  struct Case {
    double factor;
    double ratio;
  };
  // 1.02 and 0.98 stop at the bounds 1.005 and 0.995, while infinity becomes 1.0 rather than the
  // upper bound.
  for (const auto& c : {Case{1.02, 1.005}, Case{0.98, 0.995}, Case{std::nan(""), 1.0},
                        Case{std::numeric_limits<double>::infinity(), 1.0}}) {
    TempoCorrector corrector(rate, 1'024);
    SineSource source(100.0);
    std::uint64_t position = 0;
    drive(corrector, source, position, 60, 1'000, c.factor);  // 1.25 s: past the slew
    EXPECT_NEAR(corrector.ratio(), c.ratio, 1e-12) << c.factor;
  }
}

TEST(TempoTest, SlewTakesExactlyOneSecondToReachHalfAPercent) {
  TempoCorrector corrector(rate, 480);
  SineSource source(100.0);
  std::uint64_t position = 0;
  // 99 calls of 480 frames make 47,520, so the ratio is still short of its target; one more call
  // completes 48,000 frames, exactly a second.
  drive(corrector, source, position, 99, 480, 1.005);
  EXPECT_LT(corrector.ratio(), 1.005 - 1e-6);
  drive(corrector, source, position, 1, 480, 1.005);
  EXPECT_NEAR(corrector.ratio(), 1.005, 1e-12);
}

TEST(TempoTest, ResampledOutputKeepsExactPositionsAndFollowsTheRatioInPitch) {
  TempoCorrector corrector(rate, 1'000);
  SineSource source(1'000.0);
  std::uint64_t position = 0;
  drive(corrector, source, position, 60, 1'000, 1.005);  // settle at 1.005
  const double start = corrector.source_position();
  const auto run = drive(corrector, source, position, 48, 1'000, 1.005);
  ASSERT_EQ(run.frames.size(), 48'000u);  // duration: exactly what was asked
  // 48,000 output frames use up 48,240 source frames.
  EXPECT_NEAR(corrector.source_position(), start + 48'000 * 1.005, 1e-6);
  for (std::size_t c = 0; c < run.positions.size(); ++c) {
    EXPECT_NEAR(run.positions[c], start + c * 1'000 * 1.005, 1e-6) << c;  // no drift
  }
  // One second of output of a 1 kHz source at ratio 1.005 sounds at 1,005 Hz.
  int rising = 0;
  for (std::size_t i = 1; i < run.frames.size(); ++i) {
    // Counts upward zero crossings, one for each period; the tolerance of 1 allows for a period
    // cut at the ends.
    rising += run.frames[i - 1].left < 0.0f && run.frames[i].left >= 0.0f;
  }
  EXPECT_NEAR(rising, 1'005, 1);
  // Interpolation error against the ideal resampled sine stays small.
  for (std::size_t i = 0; i < run.frames.size(); i += 97) {
    const double ideal = std::sin(2 * M_PI * 1'000.0 * (start + i * 1.005) / rate);
    ASSERT_NEAR(run.frames[i].left, ideal, 2e-3) << i;
  }
}

// An offset below one frame closes within 10,000 frames at 0.0001 per frame; the 400 calls at
// factor 1.0 give 204,800, enough for both the slew and the landing.
TEST(TempoTest, ReturnToOneRealignsOntoAnIntegerFrameThenCopiesExactly) {
  TempoCorrector corrector(rate, 512);
  SineSource source(440.0);
  std::uint64_t position = 0;
  drive(corrector, source, position, 20, 512, 1.003);
  // Back to 1.0: slew back, land within 0.0001 frame per frame, then exact copies.
  drive(corrector, source, position, 400, 512, 1.0);
  EXPECT_FALSE(corrector.resampling());
  EXPECT_EQ(corrector.source_position(), std::floor(corrector.source_position()));
  const auto at = static_cast<std::uint64_t>(corrector.source_position());
  const auto run = drive(corrector, source, position, 3, 512, 1.0);
  for (std::size_t i = 0; i < run.frames.size(); ++i) {
    ASSERT_EQ(run.frames[i].left, SineSource::at(440.0, at + i)) << i;
  }
}

TEST(TempoTest, PhaseZeroIsExactWhileResampling) {
  TempoCorrector corrector(rate, 512);
  SineSource source(440.0);
  std::vector<Frame> out(512);
  // Starting on whole frame 5,000 gives the first output frame phase 0, whose kernel row passes
  // the source frame unchanged, so it is exact even with resampling on.
  const auto outcome = corrector.correct_block(5'000, out, u64_max, 1.004, source);
  ASSERT_EQ(outcome.source_position, 5'000.0);
  EXPECT_TRUE(corrector.resampling());
  EXPECT_EQ(out[0].left, SineSource::at(440.0, 5'000));
  EXPECT_EQ(out[0].right, 0.25f);
}

TEST(TempoTest, EndFrameIsNeverReadPastAndJumpsReseat) {
  TempoCorrector corrector(rate, 512);
  SineSource source(440.0);
  std::vector<Frame> out(512);
  auto outcome = corrector.correct_block(100, out, 300, 1.0, source);
  EXPECT_EQ(outcome.frames, 200u);
  // At ratio 1.0 the source is asked for exactly the 200 frames delivered, none in advance.
  EXPECT_EQ(source.rendered, 200u);
  outcome = corrector.correct_block(300, out, 300, 1.0, source);
  EXPECT_EQ(outcome.frames, 0u);
  outcome = corrector.correct_block(7, out, 300, 1.0, source);  // a jump re-seats
  EXPECT_EQ(outcome.source_position, 7.0);
  EXPECT_EQ(out[0].left, SineSource::at(440.0, 7));
  // With the limit at 0 any non-empty request starves. The jump to 1,000 needs fresh frames, so
  // the source's status reaches the caller.
  source.starve_from_ = 0;
  outcome = corrector.correct_block(1'000, out, 5'000, 1.0, source);
  EXPECT_EQ(outcome.status, MixStatus::starved);
}

}  // namespace
}  // namespace velmiran::audio
