/*
 * Stores decoded PCM blocks within a byte budget and finds the one covering a given source frame.
 * insert() keeps the blocks sorted by source and start, without overlap inside a source, and
 * find() relies on both for its binary search.
 */
#include "audio_engine/pcm_cache.hpp"

#include <algorithm>
#include <cmath>

namespace velmiran::audio {
namespace {

bool all_finite(const std::vector<Frame>& frames) {
  return std::all_of(frames.begin(), frames.end(), [](const Frame& frame) {
    return std::isfinite(frame.left) && std::isfinite(frame.right);
  });
}

bool key_less(const PcmBlock& block, std::uint32_t source_id, std::uint64_t start) {
  return block.source_id < source_id || (block.source_id == source_id && block.start < start);
}

}  // namespace

Result<PcmCache> PcmCache::create(std::uint64_t budget_bytes, std::uint64_t generation) {
  if (budget_bytes == 0 || budget_bytes > max_cache_budget) {
    return decode_failed_error("Budget du cache PCM invalide.");
  }
  return PcmCache(budget_bytes, generation);
}

Status PcmCache::insert(PcmBlock block) {
  if (block.generation != generation_) {
    return AudioError{AudioErrorCode::stale_generation, "Bloc audio périmé."};
  }
  // Rules out wrap-around first, so the end positions compared below are sound.
  if (block.start > u64_max - block.length()) return decode_failed_error("Position PCM invalide.");
  const auto malformed = decode_failed_error("Bloc PCM invalide ou déjà préparé.");
  if (block.frames.empty() || !all_finite(block.frames)) return malformed;
  // Ends are exclusive: blocks covering 0 to 99 and 100 to 199 touch without overlapping.
  const bool overlaps = std::any_of(blocks_.begin(), blocks_.end(), [&](const PcmBlock& other) {
    return other.source_id == block.source_id && other.start < block.end() &&
           block.start < other.end();
  });
  if (overlaps) return malformed;
  // Charges the capacity, not the size, because that is the memory the vector holds.
  const std::uint64_t cost = static_cast<std::uint64_t>(block.frames.capacity()) * sizeof(Frame);
  // The subtraction cannot wrap, since used_bytes_ never exceeds the budget.
  if (budget_bytes_ - used_bytes_ < cost) {
    return decode_failed_error(
        "Le budget audio est atteint. Réduisez le nombre de pistes actives.");
  }
  used_bytes_ += cost;
  // After every block of a smaller or equal key: the order a stable sort of the appended
  // sequence gives.
  const auto place = std::partition_point(blocks_.begin(), blocks_.end(), [&](const PcmBlock& b) {
    return !key_less(block, b.source_id, b.start);
  });
  blocks_.insert(place, std::move(block));
  return success();
}

std::int64_t PcmCache::find(std::uint32_t source_id, std::uint64_t frame) const {
  // The last block of the source starting at or before `frame`; blocks of one source never
  // overlap, so it is the only candidate.
  const auto after = std::partition_point(blocks_.begin(), blocks_.end(), [&](const PcmBlock& b) {
    return b.source_id < source_id || (b.source_id == source_id && b.start <= frame);
  });
  if (after == blocks_.begin()) return -1;
  const auto& candidate = *(after - 1);
  // The candidate may belong to an earlier source or end before `frame`; both count as a miss.
  if (candidate.source_id != source_id || frame >= candidate.end()) return -1;
  // A later insert can shift this index.
  return after - 1 - blocks_.begin();
}

}  // namespace velmiran::audio
