/*
 * Scales stereo frames in place to bring peaks above 1.0 down to full scale, with a gain that can
 * fall ahead of a peak and recovers slowly after it. process cuts the buffer into chunks;
 * process_chunk derives a target gain per frame, compute_minima finds the lowest one ahead, and a
 * moving average over ring_ smooths the result. Gain and ring carry over between chunks, while the
 * look-ahead stops at the chunk's end.
 */
#include "audio_engine/limiter.hpp"

#include <algorithm>
#include <cmath>

namespace velmiran::audio {
namespace {

// max(|left|, |right|), where a NaN channel does not count.
float frame_peak(const Frame& frame) {
  const float left = std::fabs(frame.left);
  const float right = std::fabs(frame.right);
  if (std::isnan(right)) return left;
  if (std::isnan(left)) return right;
  return std::max(left, right);
}

}  // namespace

OutputLimiter::OutputLimiter(std::uint32_t rate, std::uint64_t capacity)
    : targets_(std::max<std::uint64_t>(capacity, 1), 1.0),
      minima_(targets_.size(), 1.0),
      window_(targets_.size(), 0),
      look_ahead_(std::max<std::uint64_t>(1, round_to_frames(0.002 * rate))),
      release_(1.0 - std::exp(-1.0 / (0.08 * rate))) {
  ring_.assign(look_ahead_ + 1, 1.0);
  ring_sum_ = static_cast<double>(ring_.size());
}

void OutputLimiter::process(std::span<Frame> frames) {
  const std::size_t chunk = targets_.size();
  for (std::size_t from = 0; from < frames.size(); from += chunk) {
    process_chunk(frames.subspan(from, std::min(chunk, frames.size() - from)));
  }
}

void OutputLimiter::compute_minima(std::size_t count) {
  // Backward pass with a monotonic queue held in window_[front, back).
  std::size_t front = 0;
  std::size_t back = 0;
  // Queued targets rise from front to back, so the front is the minimum from i to i + look_ahead_.
  // With a look-ahead of 1, targets 1, 0.5, 0.8 give 0.5, 0.5, 0.8.
  for (std::size_t i = count; i-- > 0;) {
    while (back > front && targets_[window_[back - 1]] >= targets_[i]) --back;
    window_[back++] = i;
    while (window_[front] > i + look_ahead_) ++front;
    minima_[i] = targets_[window_[front]];
  }
}

void OutputLimiter::process_chunk(std::span<Frame> chunk) {
  bool above = false;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const float peak = frame_peak(chunk[i]);
    targets_[i] = peak > 1.0f ? 1.0 / peak : 1.0;
    above = above || peak > 1.0f;
  }
  if (!above && gain_ == 1.0 && below_one_ == 0) return;
  compute_minima(chunk.size());
  const double ring_size = static_cast<double>(ring_.size());
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const double t = minima_[i];
    double w;
    if (gain_ > t) {
      w = t;
    } else if (1.0 - gain_ < 1e-6 && t == 1.0) {
      // Snapping to 1.0 ends the exponential release, so that the early return above can apply
      // again.
      w = 1.0;
    } else {
      w = gain_ + (t - gain_) * release_;
    }
    const double old = ring_[ring_index_];
    ring_[ring_index_] = w;
    ring_index_ = (ring_index_ + 1) % ring_.size();
    below_one_ = below_one_ + (w < 1.0) - (old < 1.0);
    ring_sum_ += w - old;
    if (below_one_ == 0) {
      // Restores the exact sum, dropping accumulated rounding error, and leaves the frame
      // unscaled.
      ring_sum_ = ring_size;
    } else {
      const double average = ring_sum_ / ring_size;
      // Near a chunk's start the average can lag behind a peak; taking the lower of it and w still
      // holds that peak down.
      const auto applied = static_cast<float>(std::isnan(w) ? average : std::min(average, w));
      chunk[i].left = std::clamp(chunk[i].left * applied, -1.0f, 1.0f);
      chunk[i].right = std::clamp(chunk[i].right * applied, -1.0f, 1.0f);
    }
    gain_ = w;
  }
}

}  // namespace velmiran::audio
