// The audio output path against its budgets, reported one line per measure:
// - the whole device callback of a player stream (render, limiter, completion sound, writer into
//   an f32 device buffer) at 512 frames and 48 kHz, as a share of the block's 10.67 ms;
// - open a local file and play until audible, and seek until audible, through player sessions on
//   the clock-driven virtual output with real FFmpeg (audible: the snapshot's heard position has
//   reached the target while the audio advances).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "audio_engine/output_callback.hpp"
#include "audio_engine/output_virtual.hpp"
#include "audio_engine/session.hpp"
#include "engine_fixtures.hpp"

namespace velmiran::audio {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr std::uint32_t rate = 48'000;

double percentile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
}

double mean(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// Callbacks of `voices` ramps (hot: summed above full scale, so the limiter works) with the
// completion sound playing, `factor` tempo correction.
void callback_cost(std::uint32_t voices, double factor, bool hot) {
  constexpr std::uint64_t frames = 512;
  constexpr std::uint64_t length = 10 * rate;
  auto made = playback_engine_new(rate, max_engine_capacity, max_pool_capacity, 0.003, 0.005);
  auto& [engine, renderer] = *made;
  std::vector<EngineSource> sources;
  std::vector<PcmBlock> blocks;
  for (std::uint32_t v = 0; v < voices; ++v) {
    sources.push_back(testing::source_at(v, 0, length, 1.0f, (v % 3) * 0.3f - 0.3f));
    blocks.push_back(testing::ramp_block(v, 0, length, hot ? 300'000.0f : 300'000.0f * voices));
  }
  const auto plan = testing::plan_of(sources, length);
  engine.claim_plan_generation(1);
  engine.publish_plan(testing::bundle_of(plan, std::move(blocks), {}, max_engine_capacity), 0,
                      true);
  engine.queue_command(1, PlaybackCommand::video_ready(true));
  engine.queue_command(1, PlaybackCommand::loop(std::pair{0, length}));
  if (factor != 1.0) engine.queue_command(1, PlaybackCommand::sync_tempo(factor));

  OutputCallbackState state;
  state.completion = completion_player_new(rate);
  state.health = std::make_shared<OutputHealth>();
  state.channels = 2;
  state.tone_length = rate;
  state.writer.emplace(writer_state_new(std::move(renderer)));
  std::vector<float> device(frames * 2);
  std::vector<double> spent;
  const int calls = 20'000;
  spent.reserve(calls);
  const auto now = SteadyClock::now();
  for (int i = 0; i < calls; ++i) {
    if (i % 200 == 0) state.health->completion.requested = true;
    const auto start = SteadyClock::now();
    const StreamInstant callback{i, 0};
    output_callback<SampleFormat::f32>(state, std::span<float>(device), callback, {i, 10'000'000},
                                       now);
    spent.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
  }
  const double block_us = 1e6 * frames / rate;
  std::printf(
      "callback voices=%u tempo=%.3f hot=%d: mean %.3f %% p99.9 %.3f %% max %.3f %% of the block "
      "(mean %.1f us)\n",
      voices, factor, hot, 100 * mean(spent) / block_us, 100 * percentile(spent, 0.999) / block_us,
      100 * percentile(spent, 1.0) / block_us, mean(spent));
}

// Polls snapshots until the heard position has reached `target` with the audio advancing.
void wait_audible(AudioSession& session, double target) {
  const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
  while (SteadyClock::now() < deadline) {
    const auto s = session.snapshot();
    if (s.advancing && s.audible_seconds && *s.audible_seconds >= target) return;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  std::fprintf(stderr, "never audible\n");
}

double ms_since(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

void session_latencies(int runs) {
  testing::TempDir folder;
  const auto wav = testing::make_sine_wav(folder.path(), "tone.wav", 60.0);
  auto output = std::make_shared<VirtualOutput>(true);
  output->set_devices({VirtualDevice{"a", "A"}}, "a");
  SessionOptions options;
  options.hosts = std::make_shared<OutputHosts>(OutputHosts{output});
  options.ffmpeg = testing::ffmpeg;
  options.playback =
      PlaybackSpec{{PlanMedia{LocalPath(wav), 0.0, 0, 0, rate, true}}, std::nullopt, 60.0, 25.0};
  std::vector<double> opens, seeks;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> position(1.0, 55.0);
  for (int run = 0; run < runs; ++run) {
    const auto start = SteadyClock::now();
    auto session = *open_session(options);
    session->send_command(SessionCommand::play());
    session->send_command(SessionCommand::video_ready(1, true));
    wait_audible(*session, 0.0);
    opens.push_back(ms_since(start));
    for (int s = 0; s < 3; ++s) {
      const double target = position(random);
      const auto at = SteadyClock::now();
      const auto generation = *session->send_command(SessionCommand::seek(target));
      session->send_command(SessionCommand::video_ready(generation, true));
      wait_audible(*session, target);
      seeks.push_back(ms_since(at));
    }
  }
  // Baseline: FFmpeg alone decoding 0.3 s at a random position of the same file.
  std::vector<double> bare;
  for (int run = 0; run < runs; ++run) {
    const auto at = SteadyClock::now();
    std::string error;
    platform::run_to_end({testing::ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-ss",
                          std::to_string(position(random)), "-i", wav.string(), "-t", "0.3", "-f",
                          "f32le", "-ac", "2", "-"},
                         std::chrono::seconds(10), error);
    bare.push_back(ms_since(at));
  }
  const double baseline = percentile(bare, 0.95);
  std::printf("baseline, FFmpeg alone decoding 0.3 s: p50 %.1f ms p95 %.1f ms\n",
              percentile(bare, 0.5), baseline);
  std::printf(
      "open and play until audible: p50 %.1f ms p95 %.1f ms = %.2f x baseline (%d runs, "
      "budget p95 250 ms)\n",
      percentile(opens, 0.5), percentile(opens, 0.95), percentile(opens, 0.95) / baseline, runs);
  std::printf(
      "seek until audible: p50 %.1f ms p95 %.1f ms = %.2f x baseline (%zu seeks, budget p95 200 "
      "ms)\n",
      percentile(seeks, 0.5), percentile(seeks, 0.95), percentile(seeks, 0.95) / baseline,
      seeks.size());
}

}  // namespace
}  // namespace velmiran::audio

int main() {
  using namespace velmiran::audio;
  callback_cost(8, 1.0, false);
  callback_cost(15, 1.005, true);
  session_latencies(20);
}
