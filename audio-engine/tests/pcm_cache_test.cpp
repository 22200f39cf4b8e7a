/*
 * Checks a cache of decoded audio blocks that accepts or refuses each block against a generation,
 * a byte budget and the blocks it already holds. A test creates a cache, inserts blocks made by a
 * helper, then looks at the stored order, the bytes used and the lookup by frame. Helper blocks
 * and helper caches share generation 7, so a block is refused as stale only where a test gives it
 * another one. Refused blocks must leave the cache as it was.
 */
#include "audio_engine/pcm_cache.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace velmiran::audio {
namespace {

// Trimming the vector matters because the cache charges for capacity, not size. A frame is two
// floats, so 10 frames should cost 80 bytes.
PcmBlock block_of(std::uint32_t source, std::uint64_t start, std::size_t frames,
                  std::uint64_t generation = 7) {
  std::vector<Frame> samples(frames, Frame{0.25f, -0.25f});
  samples.shrink_to_fit();
  return {std::move(samples), generation, start, source};
}

PcmCache empty_cache(std::uint64_t budget = 1 << 20) {
  return std::move(*PcmCache::create(budget, 7));
}

TEST(PcmCacheTest, BudgetMustBeWithinOneByteAnd128MiB) {
  // The limits are inclusive: 0 and one byte over the maximum fail here, while 1 and the maximum
  // itself pass below.
  for (const std::uint64_t budget : {std::uint64_t{0}, max_cache_budget + 1}) {
    const auto cache = PcmCache::create(budget, 1);
    ASSERT_FALSE(cache);
    EXPECT_EQ(cache.error().message, "Budget du cache PCM invalide.");
  }
  EXPECT_TRUE(PcmCache::create(1, 1));
  EXPECT_TRUE(PcmCache::create(max_cache_budget, 1));
}

TEST(PcmCacheTest, RefusalsInTheirOrder) {
  const auto nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string name;
    PcmBlock block;
    AudioErrorCode code;
    std::string message;
  };
  PcmBlock with_nan = block_of(1, 500, 4);
  with_nan.frames[2].right = nan;
  // This block breaks two rules at once, generation 6 and no frames. The stale error must win,
  // which fixes the generation check ahead of the content check.
  PcmBlock stale_and_empty{{}, 6, 0, 1};
  std::vector<Case> cases;
  cases.push_back({"stale even when empty", std::move(stale_and_empty),
                   AudioErrorCode::stale_generation, "Bloc audio périmé."});
  // Adding 4 frames to u64_max - 1 wraps round to 2. Without a check the block would seem to end
  // before it starts and slip past the overlap test.
  cases.push_back({"end overflows", block_of(1, u64_max - 1, 4), AudioErrorCode::decode_failed,
                   "Position PCM invalide."});
  cases.push_back({"empty", PcmBlock{{}, 7, 900, 1}, AudioErrorCode::decode_failed,
                   "Bloc PCM invalide ou déjà préparé."});
  cases.push_back({"one NaN sample", std::move(with_nan), AudioErrorCode::decode_failed,
                   "Bloc PCM invalide ou déjà préparé."});
  // The block already stored covers frames 100 to 199, so a start at 199 shares exactly one frame
  // with it.
  cases.push_back({"overlap by one frame", block_of(1, 199, 10), AudioErrorCode::decode_failed,
                   "Bloc PCM invalide ou déjà préparé."});
  for (auto& c : cases) {
    auto cache = empty_cache();
    ASSERT_TRUE(cache.insert(block_of(1, 100, 100)));
    const auto used = cache.used_bytes();
    const auto result = cache.insert(std::move(c.block));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code, c.code) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
    // The count and the bytes are compared with those before the call, so a refusal may not leave
    // a half-made insertion behind.
    EXPECT_EQ(cache.blocks().size(), 1u) << c.name;
    EXPECT_EQ(cache.used_bytes(), used) << c.name;
  }
}

TEST(PcmCacheTest, AdjacentAndOtherSourcesAreAccepted) {
  auto cache = empty_cache();
  EXPECT_TRUE(cache.insert(block_of(1, 100, 100)));
  EXPECT_TRUE(cache.insert(block_of(1, 200, 10)));   // starts where the other ends
  EXPECT_TRUE(cache.insert(block_of(2, 100, 100)));  // same frames, other source
  EXPECT_EQ(cache.blocks().size(), 3u);
}

TEST(PcmCacheTest, BudgetCountsCapacityAndMayBeReachedExactly) {
  // The budget is the sum of what follows: 4,096 reserved frames of 8 bytes make 32,768, and 10
  // more frames make 80.
  auto cache = empty_cache(32'768 + 80);
  std::vector<Frame> roomy;
  roomy.reserve(4'096);
  roomy.resize(1'000, Frame{0.1f, 0.1f});
  ASSERT_TRUE(cache.insert({std::move(roomy), 7, 0, 1}));
  EXPECT_EQ(cache.used_bytes(), 32'768u);
  ASSERT_TRUE(cache.insert(block_of(1, 1'000, 10)));
  EXPECT_EQ(cache.used_bytes(), cache.budget_bytes());
  // The cache is exactly full, so one frame of 8 bytes is too many. Its start at 2,000 overlaps
  // nothing, leaving the budget as the reason.
  const auto refused = cache.insert(block_of(1, 2'000, 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Le budget audio est atteint. Réduisez le nombre de pistes actives.");
}

TEST(PcmCacheTest, KeepsBlocksOrderedBySourceThenStart) {
  auto cache = empty_cache();
  ASSERT_TRUE(cache.insert(block_of(2, 50, 5)));
  ASSERT_TRUE(cache.insert(block_of(1, 300, 5)));
  ASSERT_TRUE(cache.insert(block_of(1, 10, 5)));
  ASSERT_TRUE(cache.insert(block_of(2, 0, 5)));
  std::vector<std::pair<std::uint32_t, std::uint64_t>> order;
  for (const auto& block : cache.blocks()) order.emplace_back(block.source_id, block.start);
  const std::vector<std::pair<std::uint32_t, std::uint64_t>> expected = {
      {1, 10}, {1, 300}, {2, 0}, {2, 50}};
  EXPECT_EQ(order, expected);
  // The returned value is an index in the sorted order. The block at 300 holds 5 frames, so 304 is
  // its last and 305 finds nothing.
  EXPECT_EQ(cache.find(1, 304), 1);
  EXPECT_EQ(cache.find(1, 305), -1);
  EXPECT_EQ(cache.find(2, 0), 2);
}

}  // namespace
}  // namespace velmiran::audio
