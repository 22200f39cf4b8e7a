// Parsing a command body: the shell's parser, which refuses a member named twice in one object,
// against the JSON library's plain parser (the baseline) on the largest bodies the page sends.

#include <benchmark/benchmark.h>

#include <string>

#include "shell/json.hpp"

namespace {

using shell::Json;

// A mix plan at the source limit (4,096 sources, each with an envelope of 32 points).
std::string mix_plan_body() {
  Json sources = Json::array();
  for (int i = 0; i < 4096; ++i) {
    Json envelope = Json::array();
    for (int p = 0; p < 32; ++p) envelope.push_back({p * 0.5, 1.0 - p / 64.0});
    sources.push_back({{"id", "take:" + std::to_string(i)},
                       {"mediaKey", "m" + std::to_string(i % 64)},
                       {"audioIndex", 0},
                       {"startFrame", i * 4800},
                       {"sourceStartFrame", 0},
                       {"frameCount", 96000},
                       {"gain", 0.8},
                       {"pan", -0.25},
                       {"preservePitch", true},
                       {"envelope", envelope}});
  }
  return Json{{"id", "p"},
              {"plan",
               {{"generation", 7},
                {"projectId", "p"},
                {"sampleRate", 48000},
                {"speed", 1},
                {"durationFrames", 172800000},
                {"masterGain", 0.9},
                {"muted", false},
                {"sources", sources}}}}
      .dump();
}

// One text of 1 MB.
std::string long_text_body() {
  return Json{{"text", std::string(1 << 20, 'a')}}.dump();
}

// 100,000 tile indices.
std::string tile_indices_body() {
  Json indices = Json::array();
  for (int i = 0; i < 100'000; ++i) indices.push_back(i);
  return Json{{"projectId", "p"}, {"tileIndices", indices}}.dump();
}

template <std::string (*Body)()>
void shell_parser(benchmark::State& state) {
  const auto body = Body();
  for (auto _ : state) benchmark::DoNotOptimize(shell::parse_json(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

template <std::string (*Body)()>
void library_parser(benchmark::State& state) {
  const auto body = Body();
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(body, nullptr, false));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

BENCHMARK(library_parser<mix_plan_body>)->Unit(benchmark::kMillisecond);
BENCHMARK(shell_parser<mix_plan_body>)->Unit(benchmark::kMillisecond);
BENCHMARK(library_parser<long_text_body>)->Unit(benchmark::kMillisecond);
BENCHMARK(shell_parser<long_text_body>)->Unit(benchmark::kMillisecond);
BENCHMARK(library_parser<tile_indices_body>)->Unit(benchmark::kMillisecond);
BENCHMARK(shell_parser<tile_indices_body>)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
