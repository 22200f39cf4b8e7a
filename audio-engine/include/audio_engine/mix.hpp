#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio_engine/envelope.hpp"
#include "audio_engine/error.hpp"
#include "audio_engine/frames.hpp"
#include "audio_engine/pcm_cache.hpp"
#include "audio_engine/plan.hpp"

// The render-time form of an engine plan: smoothed per-source gains, envelope cursors and block
// hints, mixed from cached PCM. Built on a control thread; after it moves to the real-time
// thread only `render_mix`, `carry_over_mix_state` and the engine's master writes change it,
// and none of them allocates, frees or locks.
namespace velmiran::audio {

struct GainRamp {
  double current = 0.0;
  double target = 0.0;
  double step = 0.0;
  std::uint32_t remaining = 0;  // frames

  void advance();
  void retarget(double value, std::uint32_t length);
  void catch_up(std::uint64_t elapsed);  // `elapsed` frames at once
  void settle(double value);             // current = target = value, no ramp
};

struct EnvelopeCursor {
  EnvelopePosition position;
  double value = 1.0;
  double fade_from = 0.0;
  std::uint32_t fade_remaining = 0;
};

struct BlockHint {
  bool valid = false;
  std::uint64_t block = 0;
};

struct FrameWindow {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

inline constexpr std::uint64_t none_since = u64_max;
inline constexpr std::uint64_t max_mix_capacity = 1'048'576;
inline constexpr std::size_t max_mix_sources = 4'096;

struct MixPlan {
  EnginePlan plan;  // what is mixed; the fields below follow its sources, index for index
  std::vector<GainRamp> left_ramps;
  std::vector<GainRamp> right_ramps;
  std::vector<BlockHint> block_hints;
  std::vector<EnvelopeCursor> cursors;
  std::vector<std::uint32_t> active;  // reserved for every source: never grows on the RT side
  std::vector<std::uint64_t> inactive_since;
  GainRamp master;
  std::uint64_t capacity_frames = 0;
  FrameWindow window1{0, u64_max};
  FrameWindow window2{0, 0};
  std::uint64_t clock = 0;
  std::uint32_t ramp_len = 1;
};

enum class MixStatus { rendered, starved, too_long, position_overflow };

struct MixOutcome {
  std::uint64_t frames = 0;
  std::uint64_t clipped = 0;
  MixStatus status = MixStatus::rendered;
};

Result<MixPlan> build_mix_plan(const EnginePlan& plan, std::uint64_t capacity_frames);

MixOutcome render_mix(MixPlan& mix, const PcmCache& cache, std::span<const StreamEnd> ends,
                      std::uint64_t start, std::span<Frame> out);
bool mix_needs_pcm(const MixPlan& mix, const PcmCache& cache, std::span<const StreamEnd> ends,
                   std::uint64_t a, std::uint64_t b);
bool mix_has_pcm(const MixPlan& mix, const PcmCache& cache, std::span<const StreamEnd> ends,
                 std::uint64_t position, std::uint64_t count);
void set_active_windows(MixPlan& mix, std::uint64_t a, std::uint64_t b,
                        std::optional<FrameWindow> second = std::nullopt);
bool carry_over_mix_state(MixPlan& next, const MixPlan& old);

// The pan law: (left, right) channel gains of a source.
std::pair<double, double> pan_gains(float gain, float pan);

}  // namespace velmiran::audio
