#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio_engine/frames.hpp"
#include "audio_engine/mix.hpp"

// Varispeed tempo correction: renders the mix at a ratio of source frames per output frame that
// follows small tempo factors (±0.5 %) smoothly, through windowed-sinc interpolation, and comes
// back to exact 1:1 copies on integer source frames when no correction is asked for. Allocated
// at creation; a call allocates nothing.
namespace velmiran::audio {

// Where the corrector pulls source frames from (the renderer's mix with its crossfade).
class MixSource {
 public:
  virtual MixStatus render(std::uint64_t position, std::span<Frame> out) = 0;

 protected:
  ~MixSource() = default;
};

struct TempoOutcome {
  MixStatus status = MixStatus::rendered;  // anything else: the mix source's, passed on
  std::uint64_t frames = 0;
  double source_position = 0.0;  // of the first produced frame
  double ratio = 1.0;
};

inline constexpr std::size_t kernel_phases = 513;
inline constexpr std::size_t kernel_taps = 64;

class TempoCorrector {
 public:
  TempoCorrector(std::uint32_t rate, std::uint64_t capacity);

  TempoOutcome correct_block(std::uint64_t position, std::span<Frame> out, std::uint64_t end_frame,
                             double factor, MixSource& source);
  // Puts the corrector at `position` with an empty history, ratio 1, not resampling.
  void reseat(std::uint64_t position);
  // Restarts the source position and history at `position` (a loop wrap); the ratio stays.
  void restart_at(std::uint64_t position);

  double source_position() const { return source_position_; }
  double ratio() const { return ratio_; }
  bool resampling() const { return resampling_; }
  float kernel(std::size_t phase, std::size_t tap) const {
    return kernels_[phase * kernel_taps + tap];
  }

 private:
  TempoOutcome resample(std::span<Frame> out, std::uint64_t count, std::uint64_t end_frame,
                        double w, std::uint64_t limit, MixSource& source);
  TempoOutcome copy_one_to_one(std::uint64_t from, std::span<Frame> out, std::uint64_t count,
                               std::uint64_t end_frame, MixSource& source);
  MixStatus fill_history(std::uint64_t bound, MixSource& source);
  void trim_history();
  void drop_history_front(std::uint64_t count);

  std::vector<float> kernels_;  // kernel_phases rows of kernel_taps
  std::vector<Frame> history_;
  std::uint64_t max_frames_;
  std::uint64_t history_start_ = 0;
  std::uint64_t history_count_ = 0;
  double source_position_ = 0.0;
  double ratio_ = 1.0;
  double slew_;
  bool resampling_ = false;
};

}  // namespace velmiran::audio
