#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Units shared by the whole engine: stereo f32 frames and frame counts in u64.
namespace velmiran::audio {

// One stereo frame, left then right (the byte layout FFmpeg writes as f32le).
struct Frame {
  float left = 0.0f;
  float right = 0.0f;
};

// The largest generation, frame position and count the engine accepts: 2^53 − 1.
inline constexpr std::uint64_t max_engine_value = (std::uint64_t{1} << 53) - 1;
inline constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// Converts to u64 with saturation: negative and NaN give 0, 2^64 and above the largest u64.
inline std::uint64_t saturate_u64(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return u64_max;
  return static_cast<std::uint64_t>(value);
}

// Rounds halves away from zero, then saturates into u64.
inline std::uint64_t round_to_frames(double value) {
  return saturate_u64(std::round(value));
}

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > u64_max - b ? u64_max : a + b;
}

inline std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

inline bool in_generation_range(std::uint64_t generation) {
  return generation >= 1 && generation <= max_engine_value;
}

inline bool in_sample_rate_range(std::uint64_t rate) {
  return rate >= 8'000 && rate <= 384'000;
}

}  // namespace velmiran::audio
