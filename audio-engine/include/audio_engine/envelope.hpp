#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "audio_engine/plan.hpp"

namespace velmiran::audio {

// Where the last evaluation of an envelope stood: the number of points at or before the last
// frame, and the frame expected next.
struct EnvelopePosition {
  std::uint64_t next_point = 0;
  std::uint64_t expected_frame = 0;
};

// The gain of an envelope (points sorted by frame; null: none) at `frame`: 1 before the first
// point and from the last point's frame on, else the straight line between the points around
// the frame (the difference of their gains in single precision, the rest in double). Several
// points on one frame make a step. The position advances point by point while frames follow
// one another and is searched again when they jump: amortised constant time per frame.
// Real-time safe.
inline double envelope_gain_at(const std::vector<EnvelopePoint>* points, EnvelopePosition& position,
                               std::uint64_t frame) {
  const std::uint64_t count = points ? points->size() : 0;
  if (frame == position.expected_frame) {
    while (position.next_point < count && (*points)[position.next_point].frame <= frame) {
      ++position.next_point;
    }
  } else if (points) {
    position.next_point = static_cast<std::uint64_t>(
        std::upper_bound(points->begin(), points->end(), frame,
                         [](std::uint64_t f, const EnvelopePoint& p) { return f < p.frame; }) -
        points->begin());
  } else {
    position.next_point = 0;
  }
  position.expected_frame = frame + 1;
  if (position.next_point == 0 || position.next_point == count) return 1.0;
  const auto& a = (*points)[position.next_point - 1];
  const auto& b = (*points)[position.next_point];
  const float difference = b.gain - a.gain;
  return a.gain +
         static_cast<double>(frame - a.frame) * difference / static_cast<double>(b.frame - a.frame);
}

}  // namespace velmiran::audio
