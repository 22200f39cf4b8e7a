/*
 * Passes mix bundles between a control half, which publishes and reclaims them, and a consuming
 * half, which looks them up and releases them. The halves share one vector of slot queues, with an
 * outbound and a return queue per slot. A published bundle gets a sequence number and a slot, and
 * the consumer must name both to reach it. Its byte cost stays booked in the pool until the bundle
 * has come back through the return queue and reclaim has taken it. Refused bundles are handed back
 * to the caller.
 */
#include "audio_engine/resource_pool.hpp"

#include <algorithm>
#include <unordered_set>

namespace velmiran::audio {

class ResourcePoolFactory {
 public:
  static std::pair<ResourcePool, ResourceSlots> make(std::uint32_t slot_count,
                                                     std::uint64_t capacity_bytes) {
    // Both halves own the vector jointly, so either one may be destroyed first. It gets its full
    // size here, as do in_flight_ and held_, so one slot index fits all three.
    auto queues = std::make_shared<std::vector<detail::SlotQueues>>(slot_count);
    ResourcePool pool;
    pool.queues_ = queues;
    pool.in_flight_.resize(slot_count);
    pool.capacity_bytes_ = capacity_bytes;
    ResourceSlots slots;
    slots.queues_ = std::move(queues);
    slots.held_.resize(slot_count);
    return {std::move(pool), std::move(slots)};
  }
};

Result<std::pair<ResourcePool, ResourceSlots>> resource_pool_new(std::uint32_t slot_count,
                                                                 std::uint64_t capacity_bytes) {
  if (slot_count < 1 || slot_count > 64 || capacity_bytes < 1 ||
      capacity_bytes > max_pool_capacity) {
    return AudioError{AudioErrorCode::unsupported_config, "Capacité du transfert audio invalide."};
  }
  return ResourcePoolFactory::make(slot_count, capacity_bytes);
}

Result<MixResources> build_mix_resources(const EnginePlan& plan, PcmCache cache,
                                         std::vector<StreamEnd> ends,
                                         std::uint64_t capacity_frames) {
  bool matches = cache.generation() == plan.generation;
  // Catches duplicates: insert(...).second is false for a source id already seen, so two ends for
  // one source fail the match. A plan source without an end is accepted.
  std::unordered_set<std::uint32_t> named;
  for (const auto& end : ends) {
    const bool known = std::any_of(plan.sources.begin(), plan.sources.end(),
                                   [&](const EngineSource& s) { return s.id == end.source_id; });
    matches =
        matches && end.generation == plan.generation && known && named.insert(end.source_id).second;
  }
  if (!matches) {
    return AudioError{AudioErrorCode::stale_generation,
                      "Ressources de mixage incompatibles avec le plan."};
  }
  auto mix = build_mix_plan(plan, capacity_frames);
  if (!mix) return mix.error();
  return MixResources{std::move(*mix), std::move(cache),     std::move(ends),
                      plan.generation, plan.duration_frames, plan.sample_rate};
}

bool mix_has_pcm(const MixResources& bundle, std::uint64_t position, std::uint64_t count) {
  return mix_has_pcm(bundle.mix, bundle.cache, bundle.ends, position, count);
}

void set_active_windows(MixResources& bundle, std::uint64_t a, std::uint64_t b,
                        std::optional<FrameWindow> second) {
  set_active_windows(bundle.mix, a, b, second);
}

PublishOutcome ResourcePool::publish(MixResources bundle) {
  const std::uint64_t cost = bundle.cache.used_bytes();
  PublishOutcome outcome;
  // The subtraction cannot wrap, because a cost is booked only after passing this test. With a
  // capacity of 100 and 70 in flight, a cost of 30 fits and 31 is refused.
  if (capacity_bytes_ - in_flight_bytes_ < cost) {
    outcome.refusal = PublishRefusal::over_capacity;
  } else if (last_sequence_ == u64_max) {
    outcome.refusal = PublishRefusal::sequence_exhausted;
  } else {
    const auto free = std::find_if(in_flight_.begin(), in_flight_.end(),
                                   [](const auto& cost) { return !cost.has_value(); });
    // With no free entry this equals in_flight_.size(), so the test against end() must come before
    // the queue is indexed.
    const auto slot = static_cast<std::size_t>(free - in_flight_.begin());
    // Checked before the bundle moves: a refused bundle goes back intact.
    if (free != in_flight_.end() && !(*queues_)[slot].outbound.holds()) {
      (*queues_)[slot].outbound.try_push({std::move(bundle), ++last_sequence_});
      *free = cost;
      in_flight_bytes_ += cost;
      outcome.published = Published{last_sequence_, static_cast<std::uint32_t>(slot)};
      return outcome;
    }
    outcome.refusal = PublishRefusal::no_free_slot;
  }
  outcome.given_back.emplace(std::move(bundle));
  return outcome;
}

std::optional<Reclaimed> ResourcePool::reclaim() {
  // Takes back at most one bundle per call, lowest slot first, so a caller that wants them all
  // repeats until it gets nullopt.
  for (std::size_t slot = 0; slot < in_flight_.size(); ++slot) {
    std::optional<SequencedResources> returned;
    if (!(*queues_)[slot].returned.try_pop(returned)) continue;
    // Subtracts the cost recorded at publish instead of measuring the cache again, so the booking
    // is undone by exactly what was added.
    in_flight_bytes_ -= in_flight_[slot].value_or(0);
    in_flight_[slot].reset();
    return Reclaimed{std::move(returned->resources), static_cast<std::uint32_t>(slot)};
  }
  return std::nullopt;
}

MixResources* ResourceSlots::resources(std::uint64_t sequence, std::uint32_t slot) {
  if (slot >= held_.size()) return nullptr;
  auto& held = held_[slot];
  // Pops only when the slot holds nothing, so a bundle stays put until release. A wrong sequence
  // yields null but leaves the held bundle where it is.
  if (!held) (*queues_)[slot].outbound.try_pop(held);
  return held && held->sequence == sequence ? &held->resources : nullptr;
}

bool ResourceSlots::release(std::uint64_t sequence, std::uint32_t slot) {
  if (!resources(sequence, slot)) return false;
  auto& returned = (*queues_)[slot].returned;
  if (returned.holds()) return false;  // the control side has not reclaimed the previous one
  returned.try_push(std::move(*held_[slot]));
  held_[slot].reset();  // moved from: frees nothing
  return true;
}

CarryOver ResourceSlots::carry_over(std::uint64_t old_sequence, std::uint32_t old_slot,
                                    std::uint64_t new_sequence, std::uint32_t new_slot) {
  // A slot holds one bundle at a time, so the old and new bundles can be present together only in
  // different slots. Carry over before releasing the old one.
  if (old_slot == new_slot) return CarryOver::unavailable;
  const auto* old_bundle = resources(old_sequence, old_slot);
  auto* new_bundle = old_bundle ? resources(new_sequence, new_slot) : nullptr;
  if (!new_bundle) return CarryOver::unavailable;
  return carry_over_mix_state(new_bundle->mix, old_bundle->mix) ? CarryOver::carried
                                                                : CarryOver::not_compatible;
}

}  // namespace velmiran::audio
