// The peak kernel of the waveform extraction: one 30-second tile (240000 samples at 8 kHz) cut
// into 500 peaks per second (even buckets of 16 samples) and 3000 (uneven buckets), then encoded
// as base64. Goal: at most 2 ms per tile.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "proxy/waveform.hpp"

namespace {

std::vector<float> one_tile() {
  std::vector<float> samples(240000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f);
  }
  return samples;
}

void tile_peaks(benchmark::State& state) {
  const auto samples = one_tile();
  const auto peaks_per_sec = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    auto text = velmiran::encode_peaks_b64(velmiran::compute_tile_peaks(samples, peaks_per_sec));
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
}
BENCHMARK(tile_peaks)->Arg(500)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
