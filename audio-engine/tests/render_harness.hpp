#pragma once

// Drives a playback engine and its renderer the way a session thread and an output callback
// do, with the callback instants chosen by the test.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

#include "audio_engine/playback.hpp"
#include "engine_fixtures.hpp"

namespace velmiran::audio::testing {

struct RenderHarness {
  static constexpr std::uint32_t rate = 48'000;

  PlaybackEngine engine;
  PlaybackRenderer renderer;
  Instant now = std::chrono::steady_clock::now();
  std::vector<Frame> out;

  static RenderHarness make(double fade_in = 0.0, double fade_out = 0.0,
                            std::uint64_t capacity = 512) {
    auto made = playback_engine_new(rate, capacity, 64 << 20, fade_in, fade_out);
    if (!made) throw std::runtime_error(made.error().message);
    return {std::move(made->first), std::move(made->second)};
  }

  // Claims the plan's generation, publishes its bundle and marks the video ready.
  void start(const EnginePlan& plan, std::vector<PcmBlock> blocks, std::uint64_t start_frame,
             bool play = true, std::vector<StreamEnd> ends = {}) {
    expect(engine.claim_plan_generation(plan.generation));
    expect(engine.publish_plan(bundle_of(plan, std::move(blocks), std::move(ends)), start_frame,
                               play));
    command(plan.generation, PlaybackCommand::video_ready(true));
  }
  void command(std::uint64_t generation, const PlaybackCommand& command) {
    expect(engine.queue_command(generation, command, now));
  }
  // One callback of `frames`; the device latency when given.
  const std::vector<Frame>& block(std::size_t frames,
                                  std::optional<std::uint64_t> latency = std::nullopt) {
    out.assign(frames, Frame{7.0f, 7.0f});
    renderer.render_block(out, latency.has_value(), latency.value_or(0), now);
    now += std::chrono::nanoseconds(frames * 1'000'000'000ULL / rate);
    return out;
  }
  StatusSnapshot status() const {
    auto status = engine.read_status();
    if (!status) throw std::runtime_error("status unavailable");
    return *status;
  }

  static void expect(const Status& status) {
    if (!status) throw std::runtime_error(status.error().message);
  }
};

// The value ramp_block writes at source frame f.
inline float ramp_at(std::uint64_t f) {
  return static_cast<float>(f) / 100'000.0f;
}

}  // namespace velmiran::audio::testing
