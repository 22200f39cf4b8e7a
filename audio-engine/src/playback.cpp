/*
 * Links a control side, PlaybackEngine, to a PlaybackRenderer through shared state: a message
 * queue, the current plan generation and a status block. The control side claims a generation
 * first, then publishes plans and queues commands under that number; both are refused once a newer
 * generation is claimed. Mix resources travel through a slot pool, and the queue carries just
 * their sequence and slot. The renderer's state comes back as a consistent snapshot, from which
 * position_seconds works out a media time.
 */
#include "audio_engine/playback.hpp"

#include <bit>
#include <cmath>

namespace velmiran::audio {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t history_runs = 8'192;
// Three slots let the renderer hold a primary and an outgoing bundle while a third is handed over.
constexpr std::uint32_t pool_slots = 3;

AudioError queue_full() {
  return {AudioErrorCode::device_busy, "La file de lecture est pleine."};
}

bool command_acceptable(const PlaybackCommand& command) {
  switch (command.kind) {
    case PlaybackCommand::Kind::video_anchor:
      return command.frame <= max_engine_value;
    case PlaybackCommand::Kind::loop:
      // Switching the loop off needs no usable bounds. Switching it on needs a start strictly
      // before the end, since an empty range would leave nothing to play between two wraps.
      return !command.flag || command.frame < command.end;
    case PlaybackCommand::Kind::gain:
      return std::isfinite(command.gain) && command.gain >= 0.0f && command.gain <= 1.0f;
    case PlaybackCommand::Kind::sync_tempo:
      return std::isfinite(command.factor) && command.factor >= 0.98 && command.factor <= 1.02;
    // Kinds without a case above, stop_at among them, pass unchecked; the renderer caps a stop
    // frame at the duration when it uses it.
    default:
      return true;
  }
}

}  // namespace

const char* start_outcome_text(StartOutcome outcome) {
  // Indexed by the enum's value, so the order must match StartOutcome and a new outcome needs its
  // text here.
  constexpr const char* texts[] = {"none", "joined", "stale", "bounds", "pcm", "latency"};
  return texts[static_cast<std::size_t>(outcome)];
}

// The rate is kept as the bits of a double inside an integer, so it starts from the bits of 1.0;
// plain 0 would read back as a rate of 0.0. The clock field counts nanoseconds from base.
PlaybackStatus::PlaybackStatus(Instant created)
    : clock_rate_bits(std::bit_cast<std::uint64_t>(1.0)), base(created) {}

// The writer makes the sequence odd while it stores and even when it is done. A copy counts only
// if the sequence was even before and unchanged after; otherwise the fields may come from two
// blocks. After eight failed tries the caller gets nullopt instead of waiting on the audio thread.
std::optional<StatusSnapshot> snapshot_playback_status(const PlaybackStatus& status, Instant now) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const auto before = status.sequence.load();
    if (before % 2 != 0) continue;
    StatusSnapshot copy;
    const auto clock = status.clock.load();
    const auto audible = status.audible.load();
    const auto phase = status.phase.load();
    const auto outcome = status.start_outcome.load();
    copy.advancing = status.advancing.load() != 0;
    copy.generation = status.generation.load();
    copy.position = status.position.load();
    copy.underruns = status.underruns.load();
    copy.loop_iteration = status.loop_iteration.load();
    copy.clock_rate = std::bit_cast<double>(status.clock_rate_bits.load());
    copy.start_offset = std::bit_cast<std::int64_t>(status.start_offset_bits.load());
    if (status.sequence.load() != before) continue;
    if (audible != no_audible_frame) copy.audible = audible;
    copy.phase =
        phase >= 1 && phase <= 5 ? static_cast<PlaybackPhase>(phase) : PlaybackPhase::preparing;
    copy.start_outcome =
        outcome >= 1 && outcome <= 5 ? static_cast<StartOutcome>(outcome) : StartOutcome::none;
    const double elapsed = std::chrono::duration<double>(now - status.base).count();
    // With now 2.5 s after base and a clock of 2400000000, the age is 0.1 s. A now taken before
    // the publication would give a negative age, so it is raised to 0.
    copy.clock_age = std::max(0.0, elapsed - static_cast<double>(clock) / 1e9);
    return copy;
  }
  return std::nullopt;
}

std::uint32_t fade_length(double seconds, std::uint32_t rate) {
  if (!std::isfinite(seconds) || !(seconds > 0.0)) return 0;
  const std::uint64_t frames =
      std::min<std::uint64_t>(round_to_frames(seconds * rate), 4'294'967'295ULL);
  // A positive time gives at least one frame: 0.00001 s at 48000 is 0.48 frame, rounds to 0 and is
  // lifted to 1. A length of 0 therefore means no fade was asked for.
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, frames));
}

Result<std::pair<PlaybackEngine, PlaybackRenderer>> playback_engine_new(std::uint32_t sample_rate,
                                                                        std::uint64_t capacity,
                                                                        std::uint64_t pool_budget,
                                                                        double fade_in_seconds,
                                                                        double fade_out_seconds) {
  if (!in_sample_rate_range(sample_rate) || capacity < 1 || capacity > max_engine_capacity) {
    return AudioError{AudioErrorCode::unsupported_config, "Capacité de lecture invalide."};
  }
  // The pool has two ends: the first goes to the engine, which publishes and reclaims, the second
  // to the renderer, which reads and releases.
  auto pool = resource_pool_new(pool_slots, pool_budget);
  if (!pool) return pool.error();
  const auto now = std::chrono::steady_clock::now();
  auto shared = std::make_shared<detail::EngineShared>(now);
  PlaybackRenderer renderer(std::move(pool->second), shared, sample_rate, capacity, now);
  renderer.fade_in_length_ = fade_length(fade_in_seconds, sample_rate);
  renderer.fade_out_length_ = fade_length(fade_out_seconds, sample_rate);
  PlaybackEngine engine(std::move(pool->first), std::move(shared), sample_rate);
  return std::pair<PlaybackEngine, PlaybackRenderer>(std::move(engine), std::move(renderer));
}

// The scratch buffer and history get their size here, ahead of the callback. The crossfade is a
// hundredth of the rate, so 10 ms: 480 frames at 48000.
PlaybackRenderer::PlaybackRenderer(ResourceSlots slots,
                                   std::shared_ptr<detail::EngineShared> shared, std::uint32_t rate,
                                   std::uint64_t capacity, Instant now)
    : slots_(std::move(slots)),
      tempo_until_(now),
      tempo_(rate, capacity),
      shared_(std::move(shared)),
      scratch_(capacity),
      history_(history_runs),
      limiter_(rate, capacity),
      capacity_(capacity),
      crossfade_length_(rate / 100),
      sample_rate_(rate) {}

Status PlaybackEngine::claim_plan_generation(std::uint64_t generation) {
  const AudioError replaced{AudioErrorCode::stale_generation, "Préparation audio remplacée."};
  if (!in_generation_range(generation)) return replaced;
  auto current = shared_->plan_generation.load();
  // A failed exchange reloads current, so the stored number only goes up. With 7 stored, claiming
  // 5 leaves 7 and is refused, while claiming 7 again succeeds.
  while (current < generation &&
         !shared_->plan_generation.compare_exchange_weak(current, generation)) {
  }
  if (generation < current) return replaced;
  return success();
}

void PlaybackEngine::reclaim_returned_resources() {
  while (pool_.reclaim()) {
  }
}

Status PlaybackEngine::publish_plan(MixResources resources, std::uint64_t start_frame, bool play) {
  // Reclaiming first lets slots the renderer has given back serve this very publish.
  reclaim_returned_resources();
  if (resources.generation != shared_->plan_generation.load()) {
    return AudioError{AudioErrorCode::stale_generation, "Plan audio périmé."};
  }
  if (resources.sample_rate != sample_rate_ || start_frame > resources.duration_frames) {
    return AudioError{AudioErrorCode::unsupported_config, "Plan incompatible avec le flux audio."};
  }
  // Room is checked before the pool takes the resources: once published without a message, they
  // would hold a slot the renderer is never told about.
  if (shared_->messages.full()) return queue_full();
  auto outcome = pool_.publish(std::move(resources));
  if (!outcome.published) {
    return AudioError{AudioErrorCode::device_busy,
                      "Les buffers audio précédents sont encore utilisés."};
  }
  PlaybackMessage message;
  message.is_plan = true;
  message.sequence = outcome.published->sequence;
  message.slot = outcome.published->slot;
  message.start_frame = start_frame;
  message.play = play;
  shared_->messages.try_push(std::move(message));  // room checked above; the only producer
  return success();
}

Status PlaybackEngine::queue_command(std::uint64_t generation, const PlaybackCommand& command,
                                     Instant now) {
  // The renderer compares the generation again when it takes the message, because a newer one can
  // be claimed while this waits in the queue.
  if (generation != shared_->plan_generation.load()) {
    return AudioError{AudioErrorCode::stale_generation, "Commande audio périmée."};
  }
  if (!command_acceptable(command)) {
    return AudioError{AudioErrorCode::unsupported_config, "Commande de lecture invalide."};
  }
  PlaybackMessage message;
  message.command = command;
  message.generation = generation;
  message.queued_at = now;
  if (!shared_->messages.try_push(std::move(message))) return queue_full();
  return success();
}

std::uint64_t PlaybackEngine::last_callback_frames() const {
  return shared_->status.callback_frames.load(std::memory_order_relaxed);
}

std::uint64_t PlaybackEngine::plan_generation() const {
  return shared_->plan_generation.load();
}

std::optional<StatusSnapshot> PlaybackEngine::read_status() const {
  return snapshot_playback_status(shared_->status);
}

double PlaybackEngine::position_seconds(std::uint64_t generation, double speed, std::uint32_t rate,
                                        double fallback, double duration) const {
  double result = fallback;
  const auto status = read_status();
  if (status && status->generation == generation && status->phase != PlaybackPhase::preparing) {
    const bool still =
        status->phase == PlaybackPhase::paused || status->phase == PlaybackPhase::ended;
    // While sound moves, the audible frame is what the listener hears now; position runs ahead of
    // it by the output latency. Frame 96000 at speed 2 and rate 48000 is 4 seconds of media.
    const std::uint64_t frame = !still && status->audible ? *status->audible : status->position;
    result = static_cast<double>(frame) * speed / rate;
  }
  // A NaN duration means no upper bound.
  return std::isnan(duration) ? result : std::min(result, duration);
}

}  // namespace velmiran::audio
