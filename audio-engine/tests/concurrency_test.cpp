// The two halves of a playback engine on their own threads, as a session thread and an output
// callback run them, with a third thread polling the status. Also built with ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "render_harness.hpp"

namespace velmiran::audio {
namespace {

using namespace std::chrono_literals;
using testing::ramp_block;
using testing::source_at;

TEST(ConcurrencyTest, ControlRenderAndStatusThreadsShareNoLock) {
  auto made = playback_engine_new(48'000, 256, 64 << 20, 0.003, 0.005);
  ASSERT_TRUE(made);
  auto& [engine, renderer] = *made;
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> blocks{0};

  std::thread callback([&, &renderer = renderer] {
    std::vector<Frame> out(256);
    auto now = std::chrono::steady_clock::now();
    while (!done.load()) {
      renderer.render_block(out, true, 256, now);
      now += 5ms;
      blocks.fetch_add(1);
      for (const auto& frame : out) ASSERT_LE(std::fabs(frame.left), 1.0f);
    }
  });
  std::atomic<std::uint64_t> snapshots{0};
  std::thread poller([&, &engine = engine] {
    while (!done.load()) {
      if (const auto status = engine.read_status()) {
        // A consistent copy: a plan generation the control side has claimed, a known phase.
        ASSERT_LE(status->generation, engine.plan_generation());
        ASSERT_LE(static_cast<int>(status->phase), 5);
        snapshots.fetch_add(1);
      }
    }
  });

  std::uint64_t generation = 0;
  // At least 400 ms, 100 callbacks and 10 plans (a loaded machine under the sanitizer is slow),
  // at most 20 s.
  const auto start = std::chrono::steady_clock::now();
  const auto running = [&] {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return elapsed < 20s &&
           (elapsed < 400ms || blocks.load() <= 100 || snapshots.load() <= 100 || generation <= 10);
  };
  while (running()) {
    ++generation;
    const auto plan =
        testing::plan_of({source_at(0, 0, 20'000), source_at(1, 100, 19'000)}, 20'000, generation);
    ASSERT_TRUE(engine.claim_plan_generation(generation));
    auto bundle = testing::bundle_of(
        plan, {ramp_block(0, 0, 20'000, 40'000.0f), ramp_block(1, 0, 20'000, 40'000.0f)});
    // Busy refusals (queue or slots not back yet) are retried, as a session does next turn.
    for (int tries = 0; tries < 200; ++tries) {
      auto published = engine.publish_plan(std::move(bundle), 0, true);
      if (published || published.error().code != AudioErrorCode::device_busy) break;
      std::this_thread::sleep_for(1ms);
      bundle = testing::bundle_of(plan, {ramp_block(0, 0, 20'000), ramp_block(1, 0, 20'000)});
    }
    // Commands may be refused as busy too: the stress is in the handoff, not in their answers.
    (void)engine.queue_command(generation, PlaybackCommand::video_ready(true));
    (void)engine.queue_command(generation, PlaybackCommand::set_gain(0.5f));
    std::this_thread::sleep_for(2ms);
  }
  // Let the renderer adopt the last generation, then stop the threads.
  const auto last = generation;
  const auto adopted = [&] {
    const auto status = engine.read_status();  // none while a publication is in progress
    return status && status->generation == last;
  };
  while (!adopted()) std::this_thread::sleep_for(1ms);
  done.store(true);
  callback.join();
  poller.join();
  EXPECT_GT(blocks.load(), 100u);
  EXPECT_GT(snapshots.load(), 100u);
  EXPECT_GT(generation, 10u);
  // Every bundle the renderer let go comes back to the control side.
  engine.reclaim_returned_resources();
  const auto plan = testing::plan_of({source_at(0, 0, 100)}, 100, last);
  EXPECT_TRUE(engine.publish_plan(testing::bundle_of(plan, {}), 0, true));
  EXPECT_TRUE(engine.publish_plan(testing::bundle_of(plan, {}), 0, true));
}

}  // namespace
}  // namespace velmiran::audio
