#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "audio_engine/error.hpp"
#include "audio_engine/mix.hpp"
#include "audio_engine/pcm_cache.hpp"
#include "audio_engine/spsc.hpp"

// Bundles of everything the real-time render needs for one prepared window, and the pool that
// hands them to the real-time side and back. `ResourcePool` belongs to the control thread,
// `ResourceSlots` to the real-time thread; they share only wait-free one-entry queues. The
// real-time side never frees a bundle: it returns it and the control side drops it.
namespace velmiran::audio {

struct MixResources {
  MixPlan mix;
  PcmCache cache;
  std::vector<StreamEnd> ends;
  std::uint64_t generation = 0;
  std::uint64_t duration_frames = 0;
  std::uint32_t sample_rate = 0;
};

Result<MixResources> build_mix_resources(const EnginePlan& plan, PcmCache cache,
                                         std::vector<StreamEnd> ends,
                                         std::uint64_t capacity_frames);
bool mix_has_pcm(const MixResources& bundle, std::uint64_t position, std::uint64_t count);
void set_active_windows(MixResources& bundle, std::uint64_t a, std::uint64_t b,
                        std::optional<FrameWindow> second = std::nullopt);

struct SequencedResources {
  MixResources resources;
  std::uint64_t sequence = 0;
};

namespace detail {
struct SlotQueues {
  SpscSlot<SequencedResources> outbound;  // control → real time
  SpscSlot<SequencedResources> returned;  // real time → control
};
}  // namespace detail

enum class PublishRefusal { no_free_slot, over_capacity, sequence_exhausted };

struct Published {
  std::uint64_t sequence = 0;
  std::uint32_t slot = 0;
};

struct PublishOutcome {
  std::optional<Published> published;
  std::optional<MixResources> given_back;  // the bundle, intact, on refusal
  PublishRefusal refusal = PublishRefusal::no_free_slot;
};

struct Reclaimed {
  MixResources resources;
  std::uint32_t slot = 0;
};

class ResourcePool {
 public:
  PublishOutcome publish(MixResources bundle);
  std::optional<Reclaimed> reclaim();
  std::uint64_t in_flight_bytes() const { return in_flight_bytes_; }

 private:
  friend class ResourcePoolFactory;
  std::shared_ptr<std::vector<detail::SlotQueues>> queues_;
  std::vector<std::optional<std::uint64_t>> in_flight_;  // cost of the bundle that is out
  std::uint64_t capacity_bytes_ = 0;
  std::uint64_t in_flight_bytes_ = 0;
  std::uint64_t last_sequence_ = 0;
};

enum class CarryOver { carried, not_compatible, unavailable };

class ResourceSlots {
 public:
  // The bundle of `slot` when its sequence is `sequence`, or null. Takes the next outbound
  // bundle in when the slot is empty.
  MixResources* resources(std::uint64_t sequence, std::uint32_t slot);
  bool release(std::uint64_t sequence, std::uint32_t slot);
  CarryOver carry_over(std::uint64_t old_sequence, std::uint32_t old_slot,
                       std::uint64_t new_sequence, std::uint32_t new_slot);

 private:
  friend class ResourcePoolFactory;
  std::shared_ptr<std::vector<detail::SlotQueues>> queues_;
  std::vector<std::optional<SequencedResources>> held_;
};

inline constexpr std::uint64_t max_pool_capacity = 134'217'728;

Result<std::pair<ResourcePool, ResourceSlots>> resource_pool_new(std::uint32_t slot_count,
                                                                 std::uint64_t capacity_bytes);

}  // namespace velmiran::audio
