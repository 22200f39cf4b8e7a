/*
 * Follows a requested speed factor within half a percent of normal speed. Each correct_block call
 * takes one of three paths: a plain copy while no correction is running, windowed-sinc
 * interpolation while the ratio moves or holds, or a slow realignment that brings a fractional
 * position back to a whole frame before copying resumes. The paths share one source position and a
 * window of recent source frames, so a switch between them keeps its place in the source. Callers
 * pass the whole frame where the last block stopped; another position counts as a jump.
 */
#include "audio_engine/tempo.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace velmiran::audio {
namespace {

constexpr double realign_step = 0.0001;  // largest drift per frame while realigning
constexpr std::uint64_t taps_before = 31;

// Sums the power series of the modified Bessel function I0, each term being the last one times (y
// / 2k) squared. For y = 0 the first added term is zero and the result is 1.
double bessel_i0(double y) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1;; ++k) {
    const double factor = (y / 2.0) / k;
    term *= factor * factor;
    if (term <= 1e-17 * sum) break;
    sum += term;
  }
  return sum;
}

std::vector<float> build_kernels() {
  std::vector<float> table(kernel_phases * kernel_taps, 0.0f);
  const double i0_beta = bessel_i0(9.0);
  for (std::size_t p = 0; p < kernel_phases; ++p) {
    float* row = &table[p * kernel_taps];
    // At a whole-frame offset the sinc would divide zero by zero, so these rows hold a single unit
    // tap: on the current frame in the first row, on the next frame in the last.
    if (p == 0 || p == kernel_phases - 1) {
      row[p == 0 ? 31 : 32] = 1.0f;
      continue;
    }
    const double phi = static_cast<double>(p) / 512.0;
    double taps[kernel_taps];
    double sum = 0.0;
    for (std::size_t k = 0; k < kernel_taps; ++k) {
      const double x = static_cast<double>(k) - 31.0 - phi;
      const double m = x / 32.0;
      const double sinc = std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
      taps[k] = sinc * bessel_i0(9.0 * std::sqrt(1.0 - m * m)) / i0_beta;
      sum += taps[k];
    }
    // Dividing by the sum gives the row unit gain, so a constant signal keeps its level.
    for (std::size_t k = 0; k < kernel_taps; ++k) row[k] = static_cast<float>(taps[k] / sum);
  }
  return table;
}

std::uint64_t floor_frame(double position) {
  return saturate_u64(std::floor(position));
}

}  // namespace

// The slew spreads a ratio change of 0.005 over one second of frames: at 48 kHz a 256-frame block
// may move it by 256 * 0.005 / 48000, about 0.0000267.
TempoCorrector::TempoCorrector(std::uint32_t rate, std::uint64_t capacity)
    : kernels_(build_kernels()),
      history_(capacity + capacity / 100 + 136),
      max_frames_(capacity),
      slew_(0.005 / std::max<std::uint32_t>(rate, 1)) {}

void TempoCorrector::reseat(std::uint64_t position) {
  restart_at(position);
  ratio_ = 1.0;
  resampling_ = false;
}

void TempoCorrector::restart_at(std::uint64_t position) {
  source_position_ = static_cast<double>(position);
  history_start_ = position;
  history_count_ = 0;
}

TempoOutcome TempoCorrector::correct_block(std::uint64_t position, std::span<Frame> out,
                                           std::uint64_t end_frame, double factor,
                                           MixSource& source) {
  if (position != floor_frame(source_position_)) reseat(position);
  const std::uint64_t h = std::min<std::uint64_t>(out.size(), max_frames_);
  if (h == 0 || source_position_ >= static_cast<double>(end_frame)) {
    return {MixStatus::rendered, 0, source_position_, ratio_};
  }
  const double target = std::isfinite(factor) ? std::clamp(factor, 0.995, 1.005) : 1.0;
  const double budget = static_cast<double>(h) * slew_;

  // Once the block's budget covers the rest of the ratio change, only the fractional position is
  // left to correct. Being 0.01505 frames off takes ceil(150.5) = 151 frames, so a 256-frame block
  // returns just 151.
  if (target == 1.0 && resampling_ && budget >= std::fabs(ratio_ - 1.0)) {
    const double u = std::round(source_position_);
    const double distance = u - source_position_;
    const double e = std::ceil(std::fabs(distance) / realign_step);
    ratio_ = 1.0;
    if (e == 0.0) return copy_one_to_one(saturate_u64(u), out, h, end_frame, source);
    if (e <= static_cast<double>(h)) {
      const auto steps = static_cast<std::uint64_t>(e);
      auto outcome = resample(out, h, end_frame, 1.0 + distance / e, steps, source);
      if (outcome.status == MixStatus::rendered && outcome.frames == steps) {
        // Storing the exact whole frame drops rounding error, which could leave floor_frame one
        // frame low.
        source_position_ = u;
        resampling_ = false;
      }
      return outcome;
    }
    // Too far for one block, so drift at the largest step. ratio_ is already 1, which brings the
    // next call with target 1 back to this branch.
    return resample(out, h, end_frame, distance > 0 ? 1.0 + realign_step : 1.0 - realign_step, h,
                    source);
  }
  if (target != 1.0 || resampling_) {
    ratio_ += std::clamp(target - ratio_, -budget, budget);
    return resample(out, h, end_frame, ratio_, h, source);
  }
  return copy_one_to_one(floor_frame(source_position_), out, h, end_frame, source);
}

MixStatus TempoCorrector::fill_history(std::uint64_t bound, MixSource& source) {
  while (history_count_ < history_.size() && history_start_ + history_count_ < bound) {
    const std::uint64_t next = history_start_ + history_count_;
    // correct_block returns early when max_frames_ is zero, so piece is at least 1 and the loop
    // advances.
    const std::uint64_t piece =
        std::min({bound - next, history_.size() - history_count_, max_frames_});
    const auto status =
        source.render(next, std::span<Frame>(history_).subspan(history_count_, piece));
    if (status != MixStatus::rendered) return status;
    history_count_ += piece;
  }
  return MixStatus::rendered;
}

void TempoCorrector::drop_history_front(std::uint64_t count) {
  count = std::min(count, history_count_);
  if (count == 0) return;
  std::memmove(history_.data(), history_.data() + count, (history_count_ - count) * sizeof(Frame));
  history_start_ += count;
  history_count_ -= count;
}

void TempoCorrector::trim_history() {
  // The kernel reaches 31 frames back: at position 1000.4, frames before 969 can go.
  const std::uint64_t keep_from = saturating_sub(floor_frame(source_position_), taps_before);
  if (keep_from > history_start_) drop_history_front(keep_from - history_start_);
}

TempoOutcome TempoCorrector::resample(std::span<Frame> out, std::uint64_t count,
                                      std::uint64_t end_frame, double w, std::uint64_t limit,
                                      MixSource& source) {
  const double d = source_position_;
  const double remaining = std::ceil((static_cast<double>(end_frame) - d) / w);
  const std::uint64_t n =
      std::min({count, limit, std::max<std::uint64_t>(1, saturate_u64(remaining))});
  const std::uint64_t last = floor_frame(static_cast<double>(n - 1) * w + d);
  // The kernel reaches 32 frames past last, hence the exclusive bound of 33. A failure returns
  // with the position unmoved, and pieces already fetched stay in the history.
  const auto status = fill_history(std::min(saturating_add(last, 33), end_frame), source);
  if (status != MixStatus::rendered) return {status, 0, d, w};

  const std::uint64_t history_end = history_start_ + history_count_;
  for (std::uint64_t j = 0; j < n; ++j) {
    // Computed from j, not accumulated, so rounding errors don't build up. At s = 1000.3, f is
    // 153.6: row 153 blended 0.6 of the way to row 154, first tap on frame 969.
    const double s = static_cast<double>(j) * w + d;
    const double base = std::floor(s);
    const double f = (s - base) * 512.0;
    const auto phase = std::min<std::size_t>(static_cast<std::size_t>(f), 511);
    const auto fraction = static_cast<float>(f - static_cast<double>(phase));
    const float* low = &kernels_[phase * kernel_taps];
    const float* high = low + kernel_taps;
    const auto first = static_cast<std::int64_t>(base) - static_cast<std::int64_t>(taps_before);
    float left = 0.0f;
    float right = 0.0f;
    for (std::size_t i = 0; i < kernel_taps; ++i) {
      const std::int64_t frame = first + static_cast<std::int64_t>(i);
      // Frames outside the history or past the end count as silence. The signed test comes first,
      // so a negative frame near the start never reaches the unsigned casts.
      if (frame < static_cast<std::int64_t>(history_start_) ||
          static_cast<std::uint64_t>(frame) >= end_frame ||
          static_cast<std::uint64_t>(frame) >= history_end) {
        continue;
      }
      const float tap = low[i] + (high[i] - low[i]) * fraction;
      const Frame& sample = history_[static_cast<std::uint64_t>(frame) - history_start_];
      left += tap * sample.left;
      right += tap * sample.right;
    }
    out[j] = {left, right};
  }
  source_position_ = static_cast<double>(n) * w + d;
  resampling_ = true;
  trim_history();
  return {MixStatus::rendered, n, d, w};
}

TempoOutcome TempoCorrector::copy_one_to_one(std::uint64_t from, std::span<Frame> out,
                                             std::uint64_t count, std::uint64_t end_frame,
                                             MixSource& source) {
  const std::uint64_t n = std::min(count, saturating_sub(end_frame, from));
  const std::uint64_t history_end = history_start_ + history_count_;
  std::uint64_t held = 0;
  if (from >= history_start_ && from < history_end) {
    held = std::min(n, history_end - from);
    std::memcpy(out.data(), history_.data() + (from - history_start_), held * sizeof(Frame));
  }
  if (held < n) {
    const auto status = source.render(from + held, out.subspan(held, n - held));
    if (status != MixStatus::rendered) return {status, 0, source_position_, ratio_};
  }
  ratio_ = 1.0;
  resampling_ = false;
  source_position_ = static_cast<double>(from + n);
  if (held < n) {
    // The history becomes the last (up to) 32 source frames before from + n.
    const std::uint64_t fresh = std::min<std::uint64_t>(n, 32);
    const bool inside_old = from >= history_start_ && from <= history_end;
    const std::uint64_t older =
        inside_old ? std::min<std::uint64_t>(32 - fresh, from - history_start_) : 0;
    // Older frames move to the front first, because the fresh copy could overwrite them. With n =
    // 10, fresh is 10 and up to 22 older frames are kept.
    if (older > 0) {
      std::memmove(history_.data(), history_.data() + (from - older - history_start_),
                   older * sizeof(Frame));
    }
    std::memcpy(history_.data() + older, out.data() + (n - fresh), fresh * sizeof(Frame));
    history_start_ = from + n - fresh - older;
    history_count_ = older + fresh;
  } else {
    trim_history();
  }
  return {MixStatus::rendered, n, static_cast<double>(from), 1.0};
}

}  // namespace velmiran::audio
