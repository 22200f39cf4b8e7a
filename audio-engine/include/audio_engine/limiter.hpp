#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio_engine/frames.hpp"

// Look-ahead peak limiter on interleaved stereo f32, in place. At rest (nothing above full
// scale lately) the samples pass bit for bit. All buffers are sized at creation; `process`
// allocates nothing and may run on the real-time thread.
namespace velmiran::audio {

class OutputLimiter {
 public:
  OutputLimiter(std::uint32_t rate, std::uint64_t capacity);

  void process(std::span<Frame> frames);

  std::uint64_t look_ahead() const { return look_ahead_; }

 private:
  void process_chunk(std::span<Frame> chunk);
  void compute_minima(std::size_t count);

  std::vector<double> targets_;
  std::vector<double> minima_;
  std::vector<std::uint64_t> window_;  // sliding-minimum queue of frame indices
  std::vector<double> ring_;           // the last R smoothed gains
  std::uint64_t look_ahead_;           // A frames (2 ms)
  std::uint64_t ring_index_ = 0;
  double ring_sum_;
  std::uint64_t below_one_ = 0;
  double gain_ = 1.0;
  double release_;  // per-frame coefficient of the 80 ms release
};

}  // namespace velmiran::audio
