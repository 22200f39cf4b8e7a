/*
 * Mixes the sources of an engine plan into stereo frames from cached PCM, with gain, pan, envelope
 * and master level applied per frame. build_mix_plan validates a plan and sets up its state,
 * set_active_windows picks the sources near the playhead, and render_mix mixes them or reports why
 * it could not. When the plan is edited, carry_over_mix_state moves the running ramps and envelope
 * cursors into the new one so that levels glide. mix.clock counts rendered frames, and lets the
 * ramps of inactive sources catch up later.
 */
#include "audio_engine/mix.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace velmiran::audio {
namespace {

AudioError invalid_mix_plan() {
  return {AudioErrorCode::unsupported_config, "Plan de mixage invalide."};
}

// The frame ranges are tested by subtraction because the sums could wrap. Once they hold, the code
// below adds start and count freely. Pan need only be finite, as pan_gains clamps it.
bool valid_source(const EngineSource& source) {
  return std::isfinite(source.gain) && source.gain >= 0.0f && std::isfinite(source.pan) &&
         (!source.envelope || validate_envelope_points(*source.envelope)) &&
         source.start_frame <= u64_max - source.frame_count &&
         source.source_start_frame <= u64_max - source.frame_count;
}

bool valid_plan(const EnginePlan& plan, std::uint64_t capacity_frames) {
  if (!in_generation_range(plan.generation) || !in_sample_rate_range(plan.sample_rate) ||
      capacity_frames < 1 || capacity_frames > max_mix_capacity ||
      !std::isfinite(plan.master_gain) || plan.master_gain < 0.0f ||
      plan.sources.size() > max_mix_sources) {
    return false;
  }
  // The cache and the stream ends are looked up by source id, so two sources sharing one would get
  // each other's PCM.
  std::unordered_set<std::uint32_t> ids;
  for (const auto& source : plan.sources) {
    if (!valid_source(source) || !ids.insert(source.id).second) return false;
  }
  return true;
}

bool source_covers(const EngineSource& source, std::uint64_t frame) {
  return frame >= source.start_frame && frame - source.start_frame < source.frame_count;
}

bool overlaps(const EngineSource& source, FrameWindow window) {
  // valid_source has ruled out a wrap here. An empty window, such as the {0, 0} that stands for an
  // absent second one, overlaps nothing.
  const std::uint64_t source_end = source.start_frame + source.frame_count;
  return window.start < window.end && source.start_frame < window.end && window.start < source_end;
}

bool inside(FrameWindow window, std::uint64_t a, std::uint64_t b) {
  return a >= window.start && b <= window.end;
}

double envelope_value(const MixPlan& mix, const EngineSource& source, EnvelopeCursor& cursor,
                      std::uint64_t frame) {
  double value = envelope_gain_at(source.envelope.get(), cursor.position, frame);
  if (cursor.fade_remaining > 0) {
    // Slides from the old envelope's last value to the new one. From 0.2 to 1.0 with a ramp_len of
    // 480, the first frame gives 0.2 and the one with 240 remaining gives 0.6.
    value += (cursor.fade_from - value) * cursor.fade_remaining / mix.ramp_len;
    --cursor.fade_remaining;
  }
  cursor.value = value;
  return value;
}

const StreamEnd* stream_end_of(std::span<const StreamEnd> ends, std::uint32_t id,
                               std::uint64_t generation) {
  for (const auto& end : ends) {
    if (end.source_id == id && end.generation == generation) return &end;
  }
  return nullptr;
}

// Maps the part of [a, b) that the source covers to source frames, then hops from cached block to
// block until one is missing. A source starting at 100 that reads from 1000 needs frames 1050 to
// 1100 for the range 150 to 200. Frames past the stream's end count as silence, not as missing.
bool source_lacks_pcm(const MixPlan& mix, const EngineSource& source, const PcmCache& cache,
                      std::span<const StreamEnd> ends, std::uint64_t a, std::uint64_t b) {
  const std::uint64_t from = std::max(a, source.start_frame);
  const std::uint64_t to = std::min(b, source.start_frame + source.frame_count);
  if (from >= to) return false;
  std::uint64_t low = from - source.start_frame + source.source_start_frame;
  const std::uint64_t high = to - source.start_frame + source.source_start_frame;
  const StreamEnd* end = stream_end_of(ends, source.id, mix.plan.generation);
  while (true) {
    if (end && end->end_frame <= low) return false;
    if (cache.generation() != mix.plan.generation) return true;
    const auto index = cache.find(source.id, low);
    if (index < 0) return true;
    low = std::min(cache.blocks()[static_cast<std::size_t>(index)].end(), high);
    if (low >= high) return false;
  }
}

const PcmBlock* block_for(MixPlan& mix, std::size_t s, const PcmCache& cache, std::uint64_t id,
                          std::uint64_t frame) {
  auto& hint = mix.block_hints[s];
  const auto& blocks = cache.blocks();
  // The hint spares a cache search while playback stays in one block. It is an index into the
  // cache, so it holds only within one render_mix call, which clears it first.
  if (hint.valid) {
    const auto& block = blocks[hint.block];
    if (frame >= block.start && frame < block.end()) return &block;
  }
  const auto index = cache.generation() == mix.plan.generation
                         ? cache.find(static_cast<std::uint32_t>(id), frame)
                         : -1;
  if (index < 0) {
    hint.valid = false;
    return nullptr;
  }
  hint = {true, static_cast<std::uint64_t>(index)};
  return &blocks[static_cast<std::size_t>(index)];
}

void catch_up_ramps(MixPlan& mix, std::size_t s, std::uint64_t since) {
  if (since == none_since) return;
  const std::uint64_t elapsed = mix.clock - since;
  mix.left_ramps[s].catch_up(elapsed);
  mix.right_ramps[s].catch_up(elapsed);
}

}  // namespace

void GainRamp::advance() {
  if (remaining == 0) return;
  --remaining;
  // Landing on the target itself drops the rounding error of the repeated steps.
  current = remaining == 0 ? target : current + step;
}

void GainRamp::retarget(double value, std::uint32_t length) {
  // An unchanged target leaves a running ramp alone. A new one starts from the current gain, so
  // there is no jump; length must not be zero.
  if (value == target) return;
  target = value;
  remaining = length;
  step = (value - current) / length;
}

// Does the work of that many advance calls at once: 480 remaining and 100 elapsed leave 380.
void GainRamp::catch_up(std::uint64_t elapsed) {
  if (elapsed < remaining) {
    remaining -= static_cast<std::uint32_t>(elapsed);
    current += step * static_cast<double>(elapsed);
  } else if (remaining != 0) {
    remaining = 0;
    current = target;
  }
}

void GainRamp::settle(double value) {
  current = target = value;
  step = 0.0;
  remaining = 0;
}

std::pair<double, double> pan_gains(float gain, float pan) {
  const float p = std::clamp(pan, -1.0f, 1.0f);
  // Panning only lowers the opposite side: a pan of 0.5 gives 0.5 left and 1.0 right, before gain.
  const float left = 1.0f - std::max(p, 0.0f);
  const float right = 1.0f + std::min(p, 0.0f);
  return {static_cast<double>(left) * gain, static_cast<double>(right) * gain};
}

Result<MixPlan> build_mix_plan(const EnginePlan& plan, std::uint64_t capacity_frames) {
  if (!valid_plan(plan, capacity_frames)) return invalid_mix_plan();
  const std::size_t count = plan.sources.size();
  MixPlan mix;
  mix.plan = plan;
  mix.left_ramps.resize(count);
  mix.right_ramps.resize(count);
  for (std::size_t s = 0; s < count; ++s) {
    const auto [left, right] = pan_gains(plan.sources[s].gain, plan.sources[s].pan);
    mix.left_ramps[s].settle(left);
    mix.right_ramps[s].settle(right);
  }
  mix.block_hints.resize(count);
  mix.cursors.resize(count);
  mix.active.reserve(count);
  for (std::size_t s = 0; s < count; ++s) mix.active.push_back(static_cast<std::uint32_t>(s));
  mix.inactive_since.assign(count, none_since);
  mix.master.settle(plan.muted ? 0.0 : plan.master_gain);
  mix.capacity_frames = capacity_frames;
  // A hundredth of a second, 480 frames at 48000. The floor of 1 matters because ramps and
  // envelope fades divide by it.
  mix.ramp_len = std::max<std::uint32_t>(1, plan.sample_rate / 100);
  return mix;
}

bool mix_needs_pcm(const MixPlan& mix, const PcmCache& cache, std::span<const StreamEnd> ends,
                   std::uint64_t a, std::uint64_t b) {
  // Inside a window, mix.active already holds the sources that can overlap the range. Outside
  // both, the list proves nothing and the whole plan is checked.
  if (inside(mix.window1, a, b) || inside(mix.window2, a, b)) {
    return std::any_of(mix.active.begin(), mix.active.end(), [&](std::uint32_t s) {
      return source_lacks_pcm(mix, mix.plan.sources[s], cache, ends, a, b);
    });
  }
  return std::any_of(
      mix.plan.sources.begin(), mix.plan.sources.end(),
      [&](const EngineSource& source) { return source_lacks_pcm(mix, source, cache, ends, a, b); });
}

bool mix_has_pcm(const MixPlan& mix, const PcmCache& cache, std::span<const StreamEnd> ends,
                 std::uint64_t position, std::uint64_t count) {
  if (position >= mix.plan.duration_frames) return false;
  const std::uint64_t end = std::min(saturating_add(position, count), mix.plan.duration_frames);
  return !mix_needs_pcm(mix, cache, ends, position, end);
}

MixOutcome render_mix(MixPlan& mix, const PcmCache& cache, std::span<const StreamEnd> ends,
                      std::uint64_t start, std::span<Frame> out) {
  // Cleared first, so a refused call leaves silence in the buffer.
  std::fill(out.begin(), out.end(), Frame{});
  const std::uint64_t len = out.size();
  if (len > mix.capacity_frames) return {0, 0, MixStatus::too_long};
  if (start > u64_max - len) return {0, 0, MixStatus::position_overflow};
  const std::uint64_t end = std::min(start + len, mix.plan.duration_frames);
  // Comes before ramps, cursors or clock change, so a starved call can be repeated from the same
  // start without skipping part of a ramp.
  if (mix_needs_pcm(mix, cache, ends, start, end)) return {0, 0, MixStatus::starved};
  for (const auto s : mix.active) mix.block_hints[s].valid = false;

  MixOutcome outcome;
  outcome.frames = start < end ? end - start : 0;
  for (std::uint64_t m = start; m < end; ++m) {
    double left = 0.0;
    double right = 0.0;
    for (const auto s : mix.active) {
      auto& left_ramp = mix.left_ramps[s];
      auto& right_ramp = mix.right_ramps[s];
      // Ramps advance even on frames the source does not cover, keeping step with mix.clock, as
      // catch_up_ramps assumes for inactive sources.
      left_ramp.advance();
      right_ramp.advance();
      const auto& source = mix.plan.sources[s];
      if (!source_covers(source, m)) continue;
      const double e = envelope_value(mix, source, mix.cursors[s], m);
      const std::uint64_t f = m - source.start_frame + source.source_start_frame;
      const PcmBlock* block = block_for(mix, s, cache, source.id, f);
      if (!block) continue;
      const Frame& sample = block->frames[f - block->start];
      // A NaN or infinite sample would spoil the sum of all sources, so it is left out.
      if (std::isfinite(sample.left)) left += left_ramp.current * sample.left * e;
      if (std::isfinite(sample.right)) right += e * (right_ramp.current * sample.right);
    }
    mix.master.advance();
    const double mixed_left = left * mix.master.current;
    const double mixed_right = right * mix.master.current;
    // Counts channels, not frames: a frame over on both sides adds 2. The samples themselves go
    // out unlimited.
    outcome.clipped += (std::fabs(mixed_left) > 1.0) + (std::fabs(mixed_right) > 1.0);
    out[m - start] = {static_cast<float>(mixed_left), static_cast<float>(mixed_right)};
  }
  mix.clock += outcome.frames;
  return outcome;
}

// The windows must cover what render_mix is asked for next, since it visits only the active
// sources.
void set_active_windows(MixPlan& mix, std::uint64_t a, std::uint64_t b,
                        std::optional<FrameWindow> second) {
  const FrameWindow first{a, b};
  const FrameWindow other = second.value_or(FrameWindow{0, 0});
  mix.active.clear();
  for (std::size_t s = 0; s < mix.plan.sources.size(); ++s) {
    // Applies the frames missed so far before the stamp is cleared or renewed below. A source that
    // stays inactive is stamped afresh, so the same frames are not applied twice.
    catch_up_ramps(mix, s, mix.inactive_since[s]);
    if (overlaps(mix.plan.sources[s], first) || overlaps(mix.plan.sources[s], other)) {
      mix.active.push_back(static_cast<std::uint32_t>(s));
      mix.inactive_since[s] = none_since;
    } else {
      mix.inactive_since[s] = mix.clock;
    }
  }
  mix.window1 = first;
  mix.window2 = other;
}

bool carry_over_mix_state(MixPlan& next, const MixPlan& old) {
  // Copied before the compatibility test, so next takes the old master ramp even when the result
  // is false.
  next.master = old.master;
  const bool compatible =
      next.plan.generation == old.plan.generation &&
      next.plan.sample_rate == old.plan.sample_rate &&
      next.plan.duration_frames == old.plan.duration_frames &&
      next.plan.master_gain == old.plan.master_gain && next.plan.muted == old.plan.muted &&
      next.plan.sources.size() == old.plan.sources.size() &&
      std::equal(next.plan.sources.begin(), next.plan.sources.end(), old.plan.sources.begin(),
                 [](const EngineSource& a, const EngineSource& b) {
                   return a.id == b.id && a.start_frame == b.start_frame &&
                          a.source_start_frame == b.source_start_frame &&
                          a.frame_count == b.frame_count;
                 });
  if (!compatible) return false;
  for (std::size_t s = 0; s < next.plan.sources.size(); ++s) {
    next.left_ramps[s] = old.left_ramps[s];
    next.right_ramps[s] = old.right_ramps[s];
    if (old.inactive_since[s] != none_since) {
      // A plan fresh from build_mix_plan has no inactive_since stamps, so the ramp time a source
      // missed in the old plan has to be applied here.
      const std::uint64_t elapsed = old.clock - old.inactive_since[s];
      next.left_ramps[s].catch_up(elapsed);
      next.right_ramps[s].catch_up(elapsed);
    }
    const auto& was = old.plan.sources[s];
    const auto& now = next.plan.sources[s];
    if (was.gain != now.gain || was.pan != now.pan) {
      const auto [left, right] = pan_gains(now.gain, now.pan);
      next.left_ramps[s].retarget(left, next.ramp_len);
      next.right_ramps[s].retarget(right, next.ramp_len);
    }
    // Compares the pointers, not the points: an equal envelope held in another object still takes
    // the fade branch.
    if (was.envelope == now.envelope) {
      next.cursors[s] = old.cursors[s];
    } else {
      const double value = old.cursors[s].value;
      // Restarts the cursor and fades from the last value heard over ramp_len frames, as
      // envelope_value does.
      next.cursors[s] = {0, 0, value, value, next.ramp_len};
    }
  }
  return true;
}

}  // namespace velmiran::audio
