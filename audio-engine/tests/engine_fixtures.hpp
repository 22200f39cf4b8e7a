/*
 * Builds the engine's inputs step by step, so that a test can mix known samples without decoding
 * anything. Sources go into a plan, blocks go into a cache, and bundle_of joins the two into the
 * resources a mix reads. One generation number ties them together: it defaults to 1 throughout,
 * and bundle_of passes the plan's own to the cache. A failed FFmpeg run, a refused block or a
 * refused bundle throws, which ends the test during its setup.
 */
#pragma once

// Helpers of the engine tests: plans and PCM made in memory, and small WAV files made at test
// time by the system's ffmpeg from lavfi sine sources.

#include <cmath>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_engine/pcm_cache.hpp"
#include "audio_engine/plan.hpp"
#include "audio_engine/resource_pool.hpp"
#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

namespace velmiran::audio::testing {

// The paths are absolute, so tests that decode need the system's FFmpeg at this place, whatever
// PATH says.
inline const std::filesystem::path ffmpeg = "/usr/bin/ffmpeg";
inline const std::filesystem::path ffprobe = "/usr/bin/ffprobe";

using testing_support::TempDir;

// A stereo f32 WAV of a sine at `frequency` Hz (left) and twice that (right).
inline std::filesystem::path make_sine_wav(const std::filesystem::path& folder, std::string name,
                                           double seconds, int rate = 48'000, int frequency = 440) {
  const auto path = folder / name;
  const std::string left = "sine=frequency=" + std::to_string(frequency) +
                           ":sample_rate=" + std::to_string(rate) + ":d=" + std::to_string(seconds);
  const std::string right = "sine=frequency=" + std::to_string(2 * frequency) +
                            ":sample_rate=" + std::to_string(rate) +
                            ":d=" + std::to_string(seconds);
  std::string error;
  // Each sine source has a single channel, so two inputs are opened and join puts the first on the
  // left and the second on the right.
  const auto run = platform::run_to_end(
      {ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", left, "-f",
       "lavfi", "-i", right, "-filter_complex", "[0:a][1:a]join=inputs=2:channel_layout=stereo",
       "-c:a", "pcm_f32le", path.string()},
      std::chrono::seconds(30), error);
  if (!error.empty() || run.exit.code != 0) throw std::runtime_error("ffmpeg: " + run.stderr_text);
  return path;
}

inline PcmBlock constant_block(std::uint32_t source, std::uint64_t start, std::size_t frames,
                               Frame value, std::uint64_t generation = 1) {
  std::vector<Frame> samples(frames, value);
  // PcmBlock is filled by position, with the generation first and the source last, unlike the
  // order of the parameters.
  return {std::move(samples), generation, start, source};
}

// A block whose frame i holds (start + i) / scale on the left and its negation on the right.
inline PcmBlock ramp_block(std::uint32_t source, std::uint64_t start, std::size_t frames,
                           float scale = 100'000.0f, std::uint64_t generation = 1) {
  std::vector<Frame> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // With the default scale frame 50,000 holds 0.5, and values pass 1 after frame 100,000. Floats
    // hold whole numbers exactly up to 16,777,216, beyond which neighbouring frames could share a
    // value.
    const float value = static_cast<float>(start + i) / scale;
    samples[i] = {value, -value};
  }
  return {std::move(samples), generation, start, source};
}

inline EngineSource source_at(std::uint32_t id, std::uint64_t start, std::uint64_t count,
                              float gain = 1.0f, float pan = 0.0f, std::uint64_t source_start = 0) {
  // source_start comes before count in the struct but last in the parameters, so both lists must
  // be kept in step.
  return {nullptr, start, source_start, count, id, gain, pan};
}

inline EnginePlan plan_of(std::vector<EngineSource> sources, std::uint64_t duration,
                          std::uint64_t generation = 1, std::uint32_t rate = 48'000) {
  // The duration is in frames, like the starts and counts of the sources: 3 s at 48,000 is
  // 144,000.
  return {std::move(sources), generation, duration, rate, 1.0f, false};
}

inline PcmCache cache_of(std::vector<PcmBlock> blocks, std::uint64_t generation = 1) {
  auto cache = PcmCache::create(max_cache_budget, generation);
  for (auto& block : blocks) {
    // The generation a block was built with is overwritten, so it has no effect on blocks passed
    // through here.
    block.generation = generation;
    if (!cache->insert(std::move(block))) throw std::runtime_error("block refused");
  }
  return std::move(*cache);
}

inline MixResources bundle_of(const EnginePlan& plan, std::vector<PcmBlock> blocks,
                              std::vector<StreamEnd> ends = {}, std::uint64_t capacity = 16'384) {
  auto bundle = build_mix_resources(plan, cache_of(std::move(blocks), plan.generation),
                                    std::move(ends), capacity);
  if (!bundle) throw std::runtime_error(bundle.error().message);
  return std::move(*bundle);
}

}  // namespace velmiran::audio::testing
