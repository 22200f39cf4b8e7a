/*
 * Feeds the output limiter known blocks and checks the samples it rewrites in place. The tests
 * cover its look-ahead length, its gain before and after a peak, its ceiling, the edge between
 * chunks and its return to rest. The limiter keeps its gain from one process call to the next, so
 * those that call it repeatedly depend on the order of the blocks.
 */
#include "audio_engine/limiter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace velmiran::audio {
namespace {

// Right is the left inverted at half level, so the left channel alone sets the peak.
std::vector<Frame> sine_frames(std::size_t count, float amplitude, double period = 97.3) {
  std::vector<Frame> frames(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto value = static_cast<float>(amplitude * std::sin(2 * M_PI * i / period));
    frames[i] = {value, -value * 0.5f};
  }
  return frames;
}

TEST(LimiterTest, LookAheadIsTwoMilliseconds) {
  // 44,100 frames a second give 88.2 in 2 ms, cut to 88. At 100 the result would be 0.2, but the
  // look-ahead is never below one frame.
  for (const auto& [rate, frames] : std::vector<std::pair<std::uint32_t, std::uint64_t>>{
           {48'000, 96}, {44'100, 88}, {8'000, 16}, {100, 1}}) {
    EXPECT_EQ(OutputLimiter(rate, 512).look_ahead(), frames) << rate;
  }
}

TEST(LimiterTest, AtRestSamplesPassBitForBit) {
  OutputLimiter limiter(48'000, 512);
  auto frames = sine_frames(2'000, 1.0f);
  // Exactly full scale counts as within the ceiling and must not wake the limiter.
  frames[10] = {-1.0f, 1.0f};
  const auto original = frames;
  limiter.process(frames);
  EXPECT_EQ(std::memcmp(frames.data(), original.data(), frames.size() * sizeof(Frame)), 0);
}

// The peak of 2.0 needs a gain of 0.5. With a look-ahead of 96 the gain falls at frame 400 - 96 =
// 304, where 0.5 becomes 0.25, and both channels share it: -1.0 becomes -0.5.
TEST(LimiterTest, PeakIsCaughtExactlyOneLookAheadEarly) {
  OutputLimiter limiter(48'000, 1'024);
  std::vector<Frame> frames(1'024, Frame{0.5f, 0.5f});
  const std::size_t k = 400;
  frames[k] = {2.0f, -1.0f};
  limiter.process(frames);
  const std::size_t a = 96;
  for (std::size_t i = 0; i < k - a; ++i) ASSERT_EQ(frames[i].left, 0.5f) << i;
  for (std::size_t i = k - a; i < k; ++i) ASSERT_EQ(frames[i].left, 0.25f) << i;
  EXPECT_EQ(frames[k].left, 1.0f);
  EXPECT_EQ(frames[k].right, -0.5f);
  // Recovery: rising, never faster than the 97-frame average allows, below the input.
  for (std::size_t i = k + 2; i < frames.size(); ++i) {
    ASSERT_GE(frames[i].left, frames[i - 1].left - 1e-7f) << i;
    ASSERT_LE(frames[i].left, 0.5f) << i;
  }
  // One frame after the peak at most one of the 97 averaged gains is back at 1, so the sample is
  // at most about 0.5 * 0.5103 = 0.255.
  EXPECT_LE(frames[k + 1].left, 0.5f * (0.5f + 1.0f / 97.0f) + 1e-6f);
}

TEST(LimiterTest, NeverExceedsTheCeilingOnAHotMix) {
  OutputLimiter limiter(44'100, 256);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> level(0.0f, 6.0f);
  for (int block = 0; block < 200; ++block) {
    auto frames = sine_frames(256, level(random), 31.0 + block);
    // The NaN moves with the block number. It may stay in its own sample, but it must not lift the
    // other channel or later frames over the ceiling.
    frames[block % 256] = {std::nanf(""), 3.0f};
    limiter.process(frames);
    for (const auto& frame : frames) {
      if (!std::isnan(frame.left)) {
        ASSERT_LE(std::fabs(frame.left), 1.0f);
      }
      ASSERT_LE(std::fabs(frame.right), 1.0f);
    }
  }
}

// The second constructor argument sets the chunk length, so these 128 frames are handled as two
// chunks of 64.
TEST(LimiterTest, PeakAtChunkStartIsClamped) {
  OutputLimiter limiter(48'000, 64);
  std::vector<Frame> frames(128, Frame{0.1f, 0.1f});
  frames[64] = {3.0f, 3.0f};  // first frame of the second chunk
  limiter.process(frames);
  EXPECT_EQ(frames[63].left, 0.1f);  // look-ahead does not cross chunks
  EXPECT_EQ(frames[64].left, 1.0f);
}

TEST(LimiterTest, ReturnsToRestAndBitExactness) {
  OutputLimiter limiter(8'000, 512);
  std::vector<Frame> hot(512, Frame{1.5f, 1.5f});
  limiter.process(hot);
  std::vector<Frame> quiet;
  // Twenty blocks of 512 are 10,240 frames, or 1.28 s, sixteen times the release. Only the last
  // block is compared, and each one restarts the same sine.
  for (int block = 0; block < 20; ++block) {  // 80 ms release at 8 kHz: well past 1e-6
    quiet = sine_frames(512, 0.9f);
    limiter.process(quiet);
  }
  const auto original = sine_frames(512, 0.9f);
  EXPECT_EQ(std::memcmp(quiet.data(), original.data(), quiet.size() * sizeof(Frame)), 0);
}

}  // namespace
}  // namespace velmiran::audio
