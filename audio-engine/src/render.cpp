// The renderer's block: runs on the output callback thread only. Nothing here allocates,
// frees, locks or waits; bundles leave through the pool's return queues.
#include <algorithm>
#include <bit>
#include <cmath>

#include "audio_engine/playback.hpp"

namespace velmiran::audio {
namespace {

using namespace std::chrono_literals;

// Bounds the queue work in one callback; further messages stay queued, in order, for the next
// blocks.
constexpr std::size_t max_messages_per_block = 32;

// Goes from 0 at x = 0 through 0.5 at 0.5 to 1 at 1, level at both ends so a fade starts and stops
// without a kink. x is not clamped, so callers keep it within 0 and 1.
float smoothstep(float x) {
  return (3.0f - 2.0f * x) * x * x;
}

void scale(Frame& frame, float gain) {
  frame.left *= gain;
  frame.right *= gain;
}

std::int64_t saturate_i64(double value) {
  if (std::isnan(value)) return 0;
  // Converting an out-of-range double to an integer is undefined, so the limits come first. As a
  // double this literal rounds up to 2^63, which no longer fits, hence >= and not >.
  if (value >= 9223372036854775807.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(value);
}

}  // namespace

// A full ring gives up its oldest run. With 8192 runs and oldest_ at 5, oldest_ moves to 6 and the
// new run lands in slot 5, just freed.
void PositionHistory::write(const PositionRun& run) {
  if (count_ == runs_.size()) {
    oldest_ = (oldest_ + 1) % runs_.size();
    --count_;
  }
  runs_[(oldest_ + count_) % runs_.size()] = run;
  ++count_;
}

// Drops runs for good once the next one starts at or before the frame, so lookups must go forward;
// an earlier frame may no longer be found. With runs starting at 0, 512 and 1024, frame 600 drops
// the first and matches the second if that one is longer than 88 frames and of the right
// generation.
const PositionRun* PositionHistory::find(std::uint64_t frame, std::uint64_t e) {
  if (count_ == 0) return nullptr;
  while (count_ >= 2 && runs_[(oldest_ + 1) % runs_.size()].first_output_frame <= frame) {
    oldest_ = (oldest_ + 1) % runs_.size();
    --count_;
  }
  const auto& run = runs_[oldest_];
  if (run.generation == e && run.first_output_frame <= frame &&
      frame - run.first_output_frame < run.frames) {
    return &run;
  }
  return nullptr;
}

std::uint64_t PositionHistory::position_in(const PositionRun& run, std::uint64_t frame) {
  // A held run stands still. An advancing one moves at its rate: source 1000 at rate 1.02 is at
  // 1102 after 100 frames.
  if (!run.advancing) return saturate_u64(run.source_position);
  return saturate_u64(run.source_position +
                      static_cast<double>(frame - run.first_output_frame) * run.rate);
}

MixStatus PlaybackRenderer::Source::render(std::uint64_t position, std::span<Frame> out) {
  return renderer_->render_mix_with_crossfade(position, out);
}

// The offset counts within the current block, because output_frames_ still holds the total of
// earlier blocks until render_block ends.
void PlaybackRenderer::write_run(std::uint64_t offset, std::uint64_t frames, double position,
                                 double rate, std::uint64_t generation, bool advancing) {
  history_.write({loop_iteration_, saturating_add(output_frames_, offset), frames, position, rate,
                  generation, advancing});
}

void PlaybackRenderer::release(std::optional<BundleRef>& bundle) {
  if (bundle) slots_.release(bundle->sequence, bundle->slot);
  bundle.reset();
}

// Clears what belongs to the old generation but keeps position_, playing_ and gain_. With primary_
// empty, the next plan takes hand_over's first branch, which sets position and play state from the
// message.
void PlaybackRenderer::reset(std::uint64_t generation) {
  release(primary_);
  release(outgoing_);
  crossfade_left_ = 0;
  generation_ = generation;
  phase_ = PlaybackPhase::preparing;
  start_outcome_ = StartOutcome::none;
  start_offset_ = 0;
  ready_ = false;
  loop_iteration_ = 0;
  pad_ = 0;
  tempo_.reseat(position_);
  tempo_factor_ = 1.0;
  loop_on_ = false;
  stop_on_ = false;
  anchor_.reset();
}

// A ramp from 1.0 to 0.5 over 100 steps moves by -0.005 each. When the target is already the
// wanted value, a ramp in progress runs on undisturbed instead of starting over.
void PlaybackRenderer::set_master(MixResources& bundle, bool ramp) {
  const double value =
      bundle.mix.plan.muted ? 0.0 : static_cast<double>(gain_ * bundle.mix.plan.master_gain);
  auto& master = bundle.mix.master;
  if (ramp && value != master.target) {
    master.target = value;
    master.remaining = bundle.mix.ramp_len;
    master.step = (master.target - master.current) / bundle.mix.ramp_len;
  } else if (!ramp) {
    master.settle(value);
  }
}

void PlaybackRenderer::hand_over(const PlaybackMessage& message, Instant now) {
  auto* bundle = slots_.resources(message.sequence, message.slot);
  if (!bundle) return;
  // A plan of another generation is given back at once, or its slot would stay taken.
  if (bundle->generation != generation_) {
    slots_.release(message.sequence, message.slot);
    return;
  }
  const BundleRef incoming{message.sequence, message.slot};
  // Only the first plan of a generation takes its start frame and play state from the message. A
  // later one replaces the mix under the running position.
  if (!primary_) {
    set_master(*bundle, false);
    primary_ = incoming;
    duration_ = bundle->duration_frames;
    position_ = message.start_frame;
    tempo_.reseat(position_);
    playing_ = message.play;
  } else {
    const auto carried =
        slots_.carry_over(primary_->sequence, primary_->slot, incoming.sequence, incoming.slot);
    // The old primary stays in place, but with playing_ off render_block leaves the error phase
    // standing.
    if (carried == CarryOver::unavailable) {
      slots_.release(incoming.sequence, incoming.slot);
      phase_ = PlaybackPhase::error;
      playing_ = false;
      audible_frame_ = no_audible_frame;
      publish(now, nullptr);
      return;
    }
    // Old and new are crossfaded only when state could not be carried over and sound is running.
    // There is room for one outgoing bundle, so a fade still under way gives up its own.
    if (carried == CarryOver::not_compatible && phase_ == PlaybackPhase::playing) {
      release(outgoing_);
      outgoing_ = primary_;
      crossfade_left_ = crossfade_length_;
    } else {
      release(primary_);
    }
    primary_ = incoming;
    duration_ = bundle->duration_frames;
  }
  phase_ = playing_ ? PlaybackPhase::buffering : PlaybackPhase::paused;
}

void PlaybackRenderer::stop_after_pause() {
  playing_ = false;
  hold_position();
}

// Drops the tempo correction, the anchor and the silence still owed, so the next start is aligned
// afresh.
void PlaybackRenderer::hold_position() {
  tempo_.reseat(position_);
  tempo_factor_ = 1.0;
  anchor_.reset();
  pad_ = 0;
}

void PlaybackRenderer::apply_command(const PlaybackCommand& command, Instant queued_at,
                                     Audible audible, PlaybackPhase previous) {
  using Kind = PlaybackCommand::Kind;
  switch (command.kind) {
    case Kind::play:
      playing_ = true;
      break;
    case Kind::pause:
      // Rendering runs ahead of the ear, so pausing goes back to the frame being heard. At normal
      // rate, position 100000 with a latency of 4800 frames returns to 95200, and resuming skips
      // nothing.
      if (playing_ && primary_ && audible.run) {
        position_ = PositionHistory::position_in(*audible.run, audible.frame);
      }
      stop_after_pause();
      break;
    case Kind::video_ready:
      ready_ = command.flag;
      // The sound waits for the picture, then goes on: playback stays requested.
      if (!command.flag) hold_position();
      break;
    case Kind::video_anchor:
      ready_ = true;
      // An anchor matters only for a start; once sound is playing it would have nothing to align.
      if (previous != PlaybackPhase::playing) anchor_.emplace(command.frame, command.at);
      break;
    case Kind::loop:
      // A loop that ends past the duration is switched off, not shortened. The test uses
      // duration_, so the plan must come before this command in the queue.
      loop_on_ = command.flag && command.end <= duration_;
      loop_start_ = command.frame;
      loop_end_ = command.end;
      break;
    case Kind::stop_at:
      stop_on_ = command.flag;
      stop_frame_ = command.frame;
      break;
    case Kind::gain:
      gain_ = command.gain;
      // Without a bundle the gain is just remembered, and the first plan picks it up. A ramp is
      // used only while sound is running.
      if (primary_) {
        if (auto* bundle = slots_.resources(primary_->sequence, primary_->slot)) {
          set_master(*bundle, phase_ == PlaybackPhase::playing && playing_);
        }
      }
      break;
    case Kind::sync_tempo:
      tempo_factor_ = command.factor;
      // The correction runs out 500 ms after it was queued, not after it was taken, so one delayed
      // in the queue does not act late.
      tempo_until_ = queued_at + 500ms;
      break;
  }
}

void PlaybackRenderer::take_messages(Audible audible, PlaybackPhase previous, Instant now) {
  PlaybackMessage message;
  for (std::size_t taken = 0; taken < max_messages_per_block; ++taken) {
    if (!shared_->messages.try_pop(message)) return;
    // Commands of another generation are dropped here. Plans are passed on whatever their
    // generation, because hand_over has to release their slot.
    if (message.is_plan) {
      hand_over(message, now);
    } else if (message.generation == generation_) {
      apply_command(message.command, message.queued_at, audible, previous);
    }
  }
}

std::uint64_t PlaybackRenderer::end_limit() const {
  std::uint64_t limit = duration_;
  if (loop_on_) limit = std::min(limit, loop_end_);
  if (stop_on_) limit = std::min(limit, stop_frame_);
  return limit;
}

MixStatus PlaybackRenderer::render_mix_with_crossfade(std::uint64_t position,
                                                      std::span<Frame> out) {
  auto* primary = primary_ ? slots_.resources(primary_->sequence, primary_->slot) : nullptr;
  if (!primary) return MixStatus::starved;
  const auto status = render_mix(primary->mix, primary->cache, primary->ends, position, out).status;
  // The fade advances only with frames the new mix delivered, so a starved call does not use it
  // up.
  if (!outgoing_ || crossfade_left_ == 0 || status != MixStatus::rendered) return status;
  const std::size_t k = std::min(out.size(), scratch_.size());
  const auto scratch = std::span<Frame>(scratch_).first(k);
  if (auto* old = slots_.resources(outgoing_->sequence, outgoing_->slot)) {
    render_mix(old->mix, old->cache, old->ends, position, scratch);
  } else {
    std::fill(scratch.begin(), scratch.end(), Frame{});
  }
  const auto length = static_cast<float>(crossfade_length_);
  for (std::size_t i = 0; i < k && crossfade_left_ > 0; ++i, --crossfade_left_) {
    // The old mix's share falls while the two shares sum to 1: with a length of 480, the first
    // frame is wholly old and the last holds 1/480 of it.
    const float t = static_cast<float>(crossfade_left_) / length;
    out[i].left = scratch[i].left * t + out[i].left * (1.0f - t);
    out[i].right = scratch[i].right * t + out[i].right * (1.0f - t);
  }
  return status;
}

// Renders a few more frames from where the last block stopped and takes them down to silence, so a
// stop does not click. The count is capped by the fade length, the block, the capacity and the
// playable end. The result tells the caller how many frames of out are taken.
std::uint64_t PlaybackRenderer::fade_out_tail(std::uint64_t from, std::span<Frame> out) {
  if (!primary_) return 0;
  const std::uint64_t n = std::min({static_cast<std::uint64_t>(fade_out_length_),
                                    static_cast<std::uint64_t>(out.size()), capacity_,
                                    saturating_sub(end_limit(), from)});
  if (n == 0) return 0;
  const auto faded = out.first(n);
  if (render_mix_with_crossfade(from, faded) != MixStatus::rendered) {
    std::fill(faded.begin(), faded.end(), Frame{});
    return 0;
  }
  float start_level = 1.0f;
  // If the fade-in had not finished, the fall starts from the level it had reached: with length 9
  // and 4 frames left, x is 0.5 and so is the level. Starting from 1 would jump.
  if (fade_in_left_ > 0) {
    const auto length = static_cast<float>(fade_in_length_);
    start_level = smoothstep((length - static_cast<float>(fade_in_left_)) / (length + 1.0f));
  }
  for (std::uint64_t k = 0; k < n; ++k) {
    // Counting from k + 1 makes the last frame silent: with n = 4 the factors are about 0.84, 0.5,
    // 0.16 and 0.
    const float x = static_cast<float>(k + 1) / static_cast<float>(n);
    scale(faded[k], start_level * (1.0f - smoothstep(x)));
  }
  return n;
}

// Returns true when sound may start, aligned or not, and false only when the aligned place is not
// decoded yet. The anchor is used once; it is put back just in that last case, for the next block
// to try again.
bool PlaybackRenderer::align_start(std::uint64_t frames, bool latency_known,
                                   std::uint64_t latency_frames, Instant now) {
  const auto anchor = anchor_;
  anchor_.reset();
  start_offset_ = 0;
  if (!anchor) {
    start_outcome_ = StartOutcome::none;
    return true;
  }
  if (!latency_known && !latency_known_) {
    start_outcome_ = StartOutcome::latency;
    return true;
  }
  const std::uint64_t latency = latency_known ? latency_frames : last_latency_;
  const double age = std::chrono::duration<double>(now - anchor->second).count();
  if (age < -max_anchor_lead_seconds || age > 0.5) {
    start_outcome_ = StartOutcome::stale;
    return true;
  }
  const double rate = sample_rate_;
  // Where the picture will be when this block is heard. Anchor 48000, age 0.1 s, latency 2400 and
  // rate 48000 give 55200; from position 48000 the sound skips 7200 frames.
  const double target =
      std::round(static_cast<double>(anchor->first) + age * rate + static_cast<double>(latency));
  const double delta = target - static_cast<double>(position_);
  // At most a quarter second of waiting or half a second of skipping is made up; beyond that,
  // sound starts at its own position.
  if (delta < -0.25 * rate || delta > 0.5 * rate) {
    start_outcome_ = StartOutcome::bounds;
    return true;
  }
  const std::int64_t d = saturate_i64(delta);
  // The sound is ahead of the picture, so it waits in silence: position 55200 with target 54000
  // gives 1200 frames of padding.
  if (d < 0) {
    pad_ = static_cast<std::uint64_t>(-d);
    start_outcome_ = StartOutcome::joined;
    start_offset_ = d;
    return true;
  }
  const std::uint64_t next = position_ + static_cast<std::uint64_t>(d);
  const std::uint64_t limit = end_limit();
  if (next >= limit) {
    start_outcome_ = StartOutcome::bounds;
    return true;
  }
  // Asks for this block plus a tenth of a second, so the start does not starve at once: 512 + 4800
  // = 5312 frames at 48000, or fewer near the end.
  const std::uint64_t wanted =
      std::min(saturate_u64(std::floor(0.1 * rate)) + frames, limit - next);
  // primary_ is set here, because render_block takes the playing path only with a primary bundle.
  const auto* bundle = slots_.resources(primary_->sequence, primary_->slot);
  if (!bundle || !mix_has_pcm(*bundle, next, wanted)) {
    // The picture runs on from its anchor; the sound joins it once decoded there, while the
    // anchor is fresh. Starting from the old place would leave the sound behind the picture.
    start_outcome_ = StartOutcome::pcm;
    anchor_ = anchor;
    return false;
  }
  position_ = next;
  start_outcome_ = StartOutcome::joined;
  start_offset_ = d;
  return true;
}

void PlaybackRenderer::stop_playing() {
  playing_ = false;
  // A stop before the end counts as paused; only reaching the duration counts as ended.
  phase_ = position_ >= duration_ ? PlaybackPhase::ended : PlaybackPhase::paused;
}

void PlaybackRenderer::wrap_loop() {
  position_ = loop_start_;
  ++loop_iteration_;
  tempo_.restart_at(position_);
}

// The block is filled in order: the old plan's fade-out tail in the first frames, silence owed by
// the alignment, then the mix. A history run is written for each stretch, so a later lookup can
// tell what is heard at that output frame.
void PlaybackRenderer::render_playing(std::span<Frame> out, std::uint64_t first,
                                      PlaybackPhase previous, bool latency_known,
                                      std::uint64_t latency_frames, Instant now) {
  const std::uint64_t frames = out.size();
  std::uint64_t v = first;
  if (previous != PlaybackPhase::playing) {
    fade_in_left_ = fade_in_length_;
    if (!align_start(frames, latency_known, latency_frames, now)) {
      // Leaving the phase at buffering makes the next block count as a start, so alignment runs
      // again with the kept anchor.
      phase_ = PlaybackPhase::buffering;
      write_run(0, frames, static_cast<double>(position_), 1.0, generation_, false);
      release(outgoing_);
      crossfade_left_ = 0;
      return;
    }
  } else {
    anchor_.reset();
  }
  // The tail belongs to the old plan, so it is not recorded under the new generation as if the new
  // plan were already heard.
  if (first > 0) write_run(0, first, static_cast<double>(position_), 1.0, 0, false);
  if (pad_ > 0) {
    const std::uint64_t m = std::min(pad_, frames - v);
    write_run(v, m, static_cast<double>(position_), 1.0, generation_, false);
    pad_ -= m;
    v += m;
  }
  const std::uint64_t faded_from = v;
  bool left_early = false;
  bool produced = false;
  Source source(*this);
  // Each pass stops at the nearest boundary, so a short loop can wrap several times in one block:
  // a loop of 300 frames can fill 1000 as 300, 300, 300 and 100. The stop is tested before the
  // wrap, so it wins when both fall on the same frame.
  while (v < frames) {
    if (stop_on_ && position_ >= std::min(stop_frame_, duration_)) {
      stop_playing();
      left_early = true;
      break;
    }
    if (loop_on_ && position_ >= loop_end_) wrap_loop();
    const std::uint64_t limit = stop_on_ ? std::min(stop_frame_, duration_) : duration_;
    if (position_ >= limit) {
      stop_playing();
      left_early = true;
      break;
    }
    const double factor = now <= tempo_until_ ? tempo_factor_ : 1.0;
    const std::uint64_t end = loop_on_ ? std::min(loop_end_, limit) : limit;
    const auto outcome = tempo_.correct_block(position_, out.subspan(v), end, factor, source);
    // Starving keeps playing_ on, so sound resumes by itself, with a new fade-in, once data is
    // there. The error case below switches it off.
    if (outcome.status == MixStatus::starved) {
      ++underruns_;
      phase_ = PlaybackPhase::buffering;
      left_early = true;
      break;
    }
    if (outcome.status != MixStatus::rendered) {
      phase_ = PlaybackPhase::error;
      playing_ = false;
      left_early = true;
      break;
    }
    if (outcome.frames == 0) {  // the checks above make this unreachable; never spin here
      left_early = true;
      break;
    }
    produced = true;
    write_run(v, outcome.frames, outcome.source_position, outcome.ratio, generation_, true);
    position_ = saturate_u64(std::floor(tempo_.source_position()));
    v += outcome.frames;
  }
  // A boundary may fall exactly on the block's last frame. Checking again here puts the stop, wrap
  // or end into this block's status and not the next one's.
  if (playing_) {
    if (stop_on_ && position_ >= std::min(stop_frame_, duration_)) {
      stop_playing();
    } else if (loop_on_ && position_ >= loop_end_) {
      wrap_loop();
    } else if (!loop_on_ && position_ >= duration_) {
      playing_ = false;
      phase_ = PlaybackPhase::ended;
    }
  }
  const auto length = static_cast<float>(fade_in_length_);
  // Starting at faded_from keeps silence from using up the fade, which may run on into later
  // blocks. A length of 3 gives x = 0.25, 0.5 and 0.75, then full level.
  for (std::uint64_t i = faded_from; i < v && fade_in_left_ > 0; ++i, --fade_in_left_) {
    const float x = (length + 1.0f - static_cast<float>(fade_in_left_)) / (length + 1.0f);
    scale(out[i], smoothstep(x));
  }
  // Set only when sound reached the block's last frame. The next block reads and clears it to know
  // whether a fade-out tail has something to continue.
  continuous_ = faded_from < v && v == frames && phase_ == PlaybackPhase::playing;
  if (left_early && v < frames) {
    write_run(v, frames - v, static_cast<double>(position_), 1.0, generation_, false);
  }
  if (!produced || crossfade_left_ == 0) {
    release(outgoing_);
    crossfade_left_ = 0;
  }
}

void PlaybackRenderer::publish(Instant now, const PositionRun* audible) {
  auto& status = shared_->status;
  // The first increment makes the sequence odd and the last makes it even again. Every other store
  // must stay between them, or a reader could accept a mixed copy.
  status.sequence.fetch_add(1);
  const auto clock = std::chrono::duration_cast<std::chrono::nanoseconds>(now - status.base);
  status.clock.store(static_cast<std::uint64_t>(std::max<std::int64_t>(clock.count(), 0)));
  status.advancing.store(audible && audible->advancing ? 1 : 0);
  status.clock_rate_bits.store(std::bit_cast<std::uint64_t>(audible ? audible->rate : 1.0));
  status.loop_iteration.store(audible ? audible->loop_iteration : loop_iteration_);
  status.start_outcome.store(static_cast<std::uint64_t>(start_outcome_));
  status.start_offset_bits.store(std::bit_cast<std::uint64_t>(
      start_outcome_ == StartOutcome::joined ? start_offset_ : std::int64_t{0}));
  status.generation.store(generation_);
  status.position.store(position_);
  status.audible.store(audible_frame_);
  status.phase.store(static_cast<std::uint64_t>(phase_));
  status.underruns.store(underruns_);
  status.sequence.fetch_add(1);
}

void PlaybackRenderer::publish_failure(Instant now) {
  phase_ = PlaybackPhase::error;
  playing_ = false;
  audible_frame_ = no_audible_frame;
  publish(now, nullptr);
}

std::uint64_t PlaybackRenderer::render_block(std::span<Frame> out, bool latency_known,
                                             std::uint64_t latency_frames, Instant now) {
  std::fill(out.begin(), out.end(), Frame{});
  const std::uint64_t frames = out.size();
  shared_->status.callback_frames.store(frames, std::memory_order_relaxed);
  const std::uint64_t g = shared_->plan_generation.load();

  Audible audible;
  if (latency_known) {
    latency_known_ = true;
    last_latency_ = latency_frames;
    // With 48000 frames written and a latency of 2400, frame 45600 is being heard. Until more has
    // been written than the latency holds, nothing is looked up.
    if (output_frames_ >= latency_frames) {
      audible.looked_up = true;
      audible.frame = output_frames_ - latency_frames;
      audible.run = history_.find(audible.frame, g);
    }
  }

  const bool continuous = std::exchange(continuous_, false);
  auto previous = phase_;
  const std::uint64_t was_at = position_;
  std::uint64_t faded = 0;
  const bool reset_now = g != generation_;
  if (reset_now) {
    // The tail has to be rendered before reset, which releases the bundle it plays from.
    if (continuous && frames <= capacity_ && previous == PlaybackPhase::playing) {
      faded = fade_out_tail(was_at, out);
    }
    reset(g);
    previous = PlaybackPhase::preparing;
  }
  // Messages come after the reset, so those of the new generation match generation_. audible.run
  // points into the history and is used here before new runs can overwrite it.
  take_messages(audible, previous, now);

  bool rendered = false;
  if (frames > capacity_) {
    phase_ = PlaybackPhase::error;
    playing_ = false;
  } else if (!primary_) {
    phase_ = PlaybackPhase::preparing;
  } else if (!playing_) {
    if (phase_ != PlaybackPhase::ended && phase_ != PlaybackPhase::error) {
      phase_ = PlaybackPhase::paused;
    }
  } else if (!ready_) {
    phase_ = PlaybackPhase::buffering;
  } else {
    phase_ = PlaybackPhase::playing;
    rendered = true;
  }

  if (rendered) {
    render_playing(out, faded, previous, latency_known, latency_frames, now);
  } else {
    // Fades from was_at, not position_, since a pause may just have moved position_ back to the
    // heard frame. After a reset the tail was already rendered above.
    if (continuous && frames <= capacity_ && previous == PlaybackPhase::playing && !reset_now &&
        phase_ != PlaybackPhase::error) {
      fade_out_tail(was_at, out);
    }
    if (frames > 0) {
      write_run(0, frames, static_cast<double>(position_), 1.0, primary_ ? generation_ : 0, false);
    }
    release(outgoing_);
    crossfade_left_ = 0;
  }

  limiter_.process(out);

  // Looked up again because this block added runs: with a latency of 0, the audible frame lies in
  // one just written.
  const PositionRun* heard =
      audible.looked_up ? history_.find(audible.frame, generation_) : nullptr;
  audible_frame_ = heard ? PositionHistory::position_in(*heard, audible.frame) : no_audible_frame;
  publish(now, heard);
  // Advanced last, as the runs and the lookup above count from the block's first frame.
  output_frames_ = saturating_add(output_frames_, frames);
  return output_frames_;
}

}  // namespace velmiran::audio
