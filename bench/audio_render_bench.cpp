// Cost of the audio engine's real-time render against real time: the mix kernel, the tempo
// corrector and whole output callbacks (render, tempo, limiter) with their tail latencies.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "audio_engine/playback.hpp"

namespace {

using namespace velmiran::audio;

constexpr std::uint32_t rate = 48'000;
constexpr std::uint64_t loop_frames = 2 * rate;  // every voice loops over 2 s of PCM

// Each source spans the whole loop, so no voice drops out and each mixed block carries the full
// voice count. The envelope runs 0.2, 1.0, 0.5 at frames 0, 48,000 and 96,000, so it keeps
// changing, and the last field cycles through -1, 0 and 1 with the voice index.
EnginePlan plan_with(std::uint32_t voices) {
  EnginePlan plan{{}, 1, loop_frames, rate, 1.0f, false};
  for (std::uint32_t v = 0; v < voices; ++v) {
    auto envelope = std::make_shared<const std::vector<EnvelopePoint>>(
        std::vector<EnvelopePoint>{{0, 0.2f}, {loop_frames / 2, 1.0f}, {loop_frames, 0.5f}});
    plan.sources.push_back(
        {std::move(envelope), 0, 0, loop_frames, v, 0.8f, static_cast<float>(v % 3) - 1.0f});
  }
  return plan;
}

// Voices of sines; `level` above 1/voices drives the mix above full scale.
MixResources bundle_with(std::uint32_t voices, float level, std::uint64_t capacity) {
  const auto plan = plan_with(voices);
  auto cache = std::move(*PcmCache::create(max_cache_budget, 1));
  // The index `v` ties each PCM block to the plan source built with the same number, so both loops
  // must cover the same range.
  for (std::uint32_t v = 0; v < voices; ++v) {
    std::vector<Frame> frames(loop_frames);
    for (std::uint64_t i = 0; i < loop_frames; ++i) {
      // Frequencies are multiples of 10 Hz, so two seconds hold whole cycles (voice 0: 440) and
      // the loop wraps without a jump.
      const auto value =
          static_cast<float>(level * std::sin(2 * M_PI * (220.0 + 30 * v) * i / rate));
      frames[i] = {value, -value};
    }
    cache.insert({std::move(frames), 1, 0, v});
  }
  return std::move(*build_mix_resources(plan, std::move(cache), {}, capacity));
}

void mix_kernel(benchmark::State& state) {
  const auto voices = static_cast<std::uint32_t>(state.range(0));
  auto bundle = bundle_with(voices, 0.05f, 512);
  std::vector<Frame> out(512);
  std::uint64_t position = 0;
  for (auto _ : state) {
    render_mix(bundle.mix, bundle.cache, bundle.ends, position, out);
    // The modulus is 95,488, so the last frame read is at most 95,999 and a block never crosses
    // the loop end. After 95,232 the position becomes 256, which shifts the next pass by half a
    // block.
    position = (position + 512) % (loop_frames - 512);
    benchmark::DoNotOptimize(out.data());
  }
  // Seconds of voices mixed per second of wall time: "voices × real time".
  state.counters["voices_x_realtime"] =
      benchmark::Counter(voices * 512.0 / rate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(mix_kernel)->Arg(1)->Arg(4)->Arg(8)->Arg(15)->Arg(64);

class SineSource final : public MixSource {
 public:
  // Samples depend on the absolute position alone, so the corrector may reread or overlap ranges
  // and get identical audio. The cost of the sines is part of the measured time.
  MixStatus render(std::uint64_t position, std::span<Frame> out) override {
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto value = static_cast<float>(std::sin(0.01 * static_cast<double>(position + i)));
      out[i] = {value, value};
    }
    return MixStatus::rendered;
  }
};

void tempo_corrector(benchmark::State& state) {
  const double factor = static_cast<double>(state.range(0)) / 1'000.0;
  TempoCorrector corrector(rate, 512);
  SineSource source;
  std::vector<Frame> out(512);
  std::uint64_t position = 0;
  for (auto _ : state) {
    corrector.correct_block(position, out, u64_max, factor, source);
    // The corrector decides how far the source advanced, so its position is fed back instead of
    // adding 512; flooring gives the whole frame that the next call takes.
    position = static_cast<std::uint64_t>(std::floor(corrector.source_position()));
    benchmark::DoNotOptimize(out.data());
  }
  // One iteration yields 10.67 ms of audio, so an iteration of 10.67 us reads as 1,000.
  state.counters["x_realtime"] =
      benchmark::Counter(512.0 / rate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(tempo_corrector)->Arg(1'000)->Arg(1'005);

// Whole callbacks of the renderer: args voices, frames per callback, tempo factor × 1000, hot.
void output_callback(benchmark::State& state) {
  const auto voices = static_cast<std::uint32_t>(state.range(0));
  const auto frames = static_cast<std::uint64_t>(state.range(1));
  const double factor = static_cast<double>(state.range(2)) / 1'000.0;
  // Hot voices have amplitude 0.3, which for 15 sums to 4.5 before the plan's gains; otherwise the
  // amplitudes sum to 0.6 for any voice count.
  const float level = state.range(3) ? 0.3f : 0.6f / static_cast<float>(voices);
  auto made = playback_engine_new(rate, frames, max_pool_capacity, 0.003, 0.005);
  // These are references into `made`, which must outlive the loop.
  auto& [engine, renderer] = *made;
  engine.claim_plan_generation(1);
  engine.publish_plan(bundle_with(voices, level, frames), 0, true);
  engine.queue_command(1, PlaybackCommand::video_ready(true));
  // The plan is only 96,000 frames long, or 187.5 blocks of 512, so looping keeps voices playing
  // however many iterations run.
  engine.queue_command(1, PlaybackCommand::loop(std::pair{0, loop_frames}));
  if (factor != 1.0) engine.queue_command(1, PlaybackCommand::sync_tempo(factor));
  // The callback instant stays within the tempo factor's 500 ms.
  const auto now = std::chrono::steady_clock::now();
  std::vector<Frame> out(frames);
  std::vector<double> microseconds;
  // Room for 1,048,576 samples keeps reallocations from disturbing the caches between timed
  // blocks.
  microseconds.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    renderer.render_block(out, true, 480, now);
    const auto spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    // Only `render_block` lies between the two clock reads; storing the sample is left out of the
    // reported time.
    state.SetIterationTime(spent.count());
    microseconds.push_back(spent.count() * 1e6);
    benchmark::DoNotOptimize(out.data());
  }
  std::sort(microseconds.begin(), microseconds.end());
  const double block_us = 1e6 * static_cast<double>(frames) / rate;
  // Needs the ascending sort above. With 10,000 samples, 0.999 picks index 9,990; the clamp keeps
  // a quantile of 1.0 inside the vector.
  const auto at = [&](double q) {
    return microseconds[std::min(microseconds.size() - 1,
                                 static_cast<std::size_t>(q * microseconds.size()))];
  };
  double mean = 0.0;
  for (const double us : microseconds) mean += us;
  mean /= static_cast<double>(microseconds.size());
  state.counters["mean_pct_of_block"] = 100.0 * mean / block_us;
  state.counters["p99_9_pct_of_block"] = 100.0 * at(0.999) / block_us;
  state.counters["max_pct_of_block"] = 100.0 * microseconds.back() / block_us;
  state.counters["underruns"] = static_cast<double>(engine.read_status()->underruns);
}
BENCHMARK(output_callback)
    ->UseManualTime()
    ->Args({8, 512, 1'000, 0})
    ->Args({15, 512, 1'005, 1})
    ->Args({15, 16'384, 1'000, 0});

}  // namespace

BENCHMARK_MAIN();
