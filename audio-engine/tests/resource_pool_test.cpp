/*
 * Runs mix bundles through a pool of numbered slots and checks how a bundle is built from a plan,
 * a cache and stream ends. The pool tests follow one path: publish gives a bundle a sequence and a
 * slot, the other half looks it up by that pair and releases it, and reclaim takes it back. A slot
 * carries a new bundle only after that last step, so the order of calls decides what the next
 * publish answers.
 */
#include "audio_engine/resource_pool.hpp"

#include <gtest/gtest.h>

#include "engine_fixtures.hpp"

namespace velmiran::audio {
namespace {

using testing::constant_block;
using testing::plan_of;
using testing::source_at;

// The frame count sets the cost in bytes: 10 frames of two floats take 80. With 0 frames no block
// is pushed, which leaves the cache empty.
MixResources bundle_with(std::size_t frames) {
  std::vector<PcmBlock> blocks;
  if (frames > 0) blocks.push_back(constant_block(0, 0, frames, {0.1f, 0.1f}));
  return testing::bundle_of(plan_of({source_at(0, 0, 100)}, 100), std::move(blocks));
}

TEST(ResourcePoolTest, CreationLimits) {
  struct Case {
    std::uint32_t slots;
    std::uint64_t bytes;
    bool accepted;
  };
  // Each limit is tried on both sides: 0 and 65 slots fail where 1 and 64 pass, 0 bytes and one
  // past the maximum fail where 1 and the maximum pass.
  for (const auto& c : {Case{0, 1, false}, Case{65, 1, false}, Case{1, 0, false},
                        Case{1, max_pool_capacity + 1, false}, Case{1, 1, true},
                        Case{64, max_pool_capacity, true}}) {
    const auto made = resource_pool_new(c.slots, c.bytes);
    EXPECT_EQ(made.ok(), c.accepted) << c.slots << " " << c.bytes;
    if (!made) {
      EXPECT_EQ(made.error().code, AudioErrorCode::unsupported_config);
      EXPECT_EQ(made.error().message, "Capacité du transfert audio invalide.");
    }
  }
}

TEST(ResourcePoolTest, SlotsCycleAndRefusedBundlesComeBackIntact) {
  auto [pool, slots] = std::move(*resource_pool_new(3, 1 << 20));
  for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) {
    const auto outcome = pool.publish(bundle_with(10));
    ASSERT_TRUE(outcome.published);
    EXPECT_EQ(outcome.published->sequence, sequence);
    // Sequences count from 1 and slots from 0, so sequence 2 lands in slot 1.
    EXPECT_EQ(outcome.published->slot, sequence - 1);
  }
  auto refused = pool.publish(bundle_with(10));
  ASSERT_FALSE(refused.published);
  EXPECT_EQ(refused.refusal, PublishRefusal::no_free_slot);
  ASSERT_TRUE(refused.given_back);
  EXPECT_EQ(refused.given_back->cache.blocks().size(), 1u);
  // The refused bundle is not counted: three published bundles of 80 bytes make 240.
  EXPECT_EQ(pool.in_flight_bytes(), 3u * 80u);

  EXPECT_EQ(slots.resources(2, 1), slots.resources(2, 1));  // held until released
  EXPECT_NE(slots.resources(2, 1), nullptr);
  EXPECT_EQ(slots.resources(1, 1), nullptr);  // older sequence
  // Slot and sequence must both match: slot 1 holds sequence 2, and 9 was not issued.
  EXPECT_EQ(slots.resources(2, 9), nullptr);
  ASSERT_TRUE(slots.release(2, 1));
  EXPECT_EQ(slots.resources(2, 1), nullptr);
  const auto back = pool.reclaim();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->slot, 1u);
  EXPECT_FALSE(pool.reclaim());
  // The bundle handed back by the refusal is published as it is, into the one slot that reclaim
  // freed.
  const auto again = pool.publish(std::move(*refused.given_back));
  ASSERT_TRUE(again.published);
  EXPECT_EQ(again.published->sequence, 4u);  // refusals consumed no number
  EXPECT_EQ(again.published->slot, 1u);
}

TEST(ResourcePoolTest, CapacityBoundsTheBytesInFlight) {
  auto [pool, slots] = std::move(*resource_pool_new(3, 100));
  ASSERT_TRUE(pool.publish(bundle_with(10)).published);  // 80 bytes
  // Two slots are still free, so bytes alone cause this refusal: 80 + 80 exceeds 100.
  const auto over = pool.publish(bundle_with(10));
  EXPECT_EQ(over.refusal, PublishRefusal::over_capacity);
  EXPECT_TRUE(pool.publish(bundle_with(0)).published);  // an empty cache costs nothing
}

TEST(ResourcePoolTest, ReleaseWaitsForTheReturnQueue) {
  auto [pool, slots] = std::move(*resource_pool_new(1, 1 << 20));
  ASSERT_TRUE(pool.publish(bundle_with(5)).published);
  ASSERT_NE(slots.resources(1, 0), nullptr);
  ASSERT_TRUE(slots.release(1, 0));
  // Not reclaimed yet: the slot is still in flight, nothing new can go out.
  EXPECT_FALSE(pool.publish(bundle_with(5)).published);
  ASSERT_TRUE(pool.reclaim());
  ASSERT_TRUE(pool.publish(bundle_with(5)).published);
  ASSERT_NE(slots.resources(2, 0), nullptr);
  EXPECT_EQ(slots.carry_over(2, 0, 2, 0), CarryOver::unavailable);
}

TEST(ResourcePoolTest, FullReturnQueueKeepsTheBundleHeld) {
  auto [pool, slots] = std::move(*resource_pool_new(2, 1 << 20));
  ASSERT_TRUE(pool.publish(bundle_with(5)).published);
  ASSERT_NE(slots.resources(1, 0), nullptr);
  ASSERT_TRUE(slots.release(1, 0));
  // Slot 0 is released but not reclaimed, so the second bundle takes slot 1.
  ASSERT_TRUE(pool.publish(bundle_with(5)).published);  // slot 1
  ASSERT_NE(slots.resources(2, 1), nullptr);
  EXPECT_EQ(slots.carry_over(1, 0, 2, 1), CarryOver::unavailable);  // old one is gone
  ASSERT_TRUE(slots.release(2, 1));
  // Both releases were accepted before any reclaim; two calls take them back and a third finds
  // nothing.
  EXPECT_TRUE(pool.reclaim());
  EXPECT_TRUE(pool.reclaim());
  EXPECT_FALSE(pool.reclaim());
}

TEST(MixResourcesTest, EndsMustBelongToThePlan) {
  // The plan has generation 3. In the ends below, the first number is the generation and the last
  // the source id.
  const auto plan = plan_of({source_at(0, 0, 100), source_at(1, 0, 100)}, 100, 3);
  struct Case {
    const char* name;
    std::uint64_t cache_generation;
    std::vector<StreamEnd> ends;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"matching", 3, {{3, 50, 0}, {3, 60, 1}}, true},
      {"cache of another generation", 2, {}, false},
      {"end of another generation", 3, {{2, 50, 0}}, false},
      {"unknown id", 3, {{3, 50, 7}}, false},
      {"two marks for one source", 3, {{3, 50, 1}, {3, 60, 1}}, false},
  };
  for (const auto& c : cases) {
    const auto built =
        build_mix_resources(plan, *PcmCache::create(1'000, c.cache_generation), c.ends, 64);
    EXPECT_EQ(built.ok(), c.accepted) << c.name;
    if (!built) {
      EXPECT_EQ(built.error().code, AudioErrorCode::stale_generation);
      EXPECT_EQ(built.error().message, "Ressources de mixage incompatibles avec le plan.");
    }
  }
  // Cache and plan match here; the final 0 alone is refused, with another message than the
  // mismatches above.
  EXPECT_EQ(build_mix_resources(plan, *PcmCache::create(1'000, 3), {}, 0).error().message,
            "Plan de mixage invalide.");
}

}  // namespace
}  // namespace velmiran::audio
