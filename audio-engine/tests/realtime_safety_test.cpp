// The render path must not allocate or free: this test program counts every allocation and
// release made while a thread is inside a render call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "render_harness.hpp"

namespace {

thread_local bool inside_render = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t releases = 0;

void* counted_allocation(std::size_t size) {
  if (inside_render) ++allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void counted_release(void* memory) {
  if (inside_render && memory) ++releases;
  std::free(memory);
}

}  // namespace

void* operator new(std::size_t size) {
  return counted_allocation(size);
}
void* operator new[](std::size_t size) {
  return counted_allocation(size);
}
void operator delete(void* memory) noexcept {
  counted_release(memory);
}
void operator delete[](void* memory) noexcept {
  counted_release(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  counted_release(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  counted_release(memory);
}

namespace velmiran::audio {
namespace {

using testing::ramp_block;
using testing::RenderHarness;
using testing::source_at;

// Renders one block with the counters on.
void render_counted(RenderHarness& h, std::size_t frames, std::optional<std::uint64_t> latency) {
  h.out.assign(frames, Frame{});
  inside_render = true;
  h.renderer.render_block(h.out, latency.has_value(), latency.value_or(0), h.now);
  inside_render = false;
  h.now += std::chrono::milliseconds(10);
}

TEST(RealtimeSafetyTest, RenderNeverAllocatesNorFrees) {
  auto h = RenderHarness::make(0.003, 0.005);
  auto plan = testing::plan_of({source_at(0, 0, 96'000, 3.0f), source_at(1, 0, 96'000, 1.0f, 0.3f)},
                               96'000);
  plan.sources[0].envelope = std::make_shared<const std::vector<EnvelopePoint>>(
      std::vector<EnvelopePoint>{{0, 0.2f}, {50'000, 1.0f}});
  h.start(plan, {ramp_block(0, 0, 96'000, 20'000.0f), ramp_block(1, 0, 96'000)}, 0);
  h.command(1, PlaybackCommand::loop(std::pair{1'000, 30'000}));
  h.command(1, PlaybackCommand::sync_tempo(1.02));  // resampling, hot mix: limiter active
  for (int i = 0; i < 40; ++i) render_counted(h, 512, 480);
  auto moved = plan;
  moved.sources[1].start_frame = 10;  // crossfade
  ASSERT_TRUE(h.engine.publish_plan(
      testing::bundle_of(moved, {ramp_block(0, 0, 96'000), ramp_block(1, 0, 96'000)}), 0, true));
  h.command(1, PlaybackCommand::set_gain(0.5f));
  for (int i = 0; i < 10; ++i) render_counted(h, 512, 480);
  h.command(1, PlaybackCommand::pause());
  render_counted(h, 512, 480);
  h.command(1, PlaybackCommand::play());
  render_counted(h, 700, 480);  // too large: error path
  // A new generation resets the renderer and releases both bundles.
  h.start(testing::plan_of({source_at(0, 0, 1'000)}, 1'000, 2), {ramp_block(0, 0, 1'000)}, 0);
  for (int i = 0; i < 4; ++i) render_counted(h, 256, std::nullopt);
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(releases, 0u);
  // The counters do count: the control side frees the bundles it reclaims.
  inside_render = true;
  h.engine.reclaim_returned_resources();
  inside_render = false;
  EXPECT_GT(releases, 0u);
}

}  // namespace
}  // namespace velmiran::audio
