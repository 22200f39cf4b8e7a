#pragma once

#include <cstdint>
#include <vector>

#include "audio_engine/error.hpp"
#include "audio_engine/frames.hpp"

// Decoded PCM of one plan generation for one prepared window, under a fixed byte budget. Filled
// on the preparing thread, read (never changed) on the real-time thread, dropped on the control
// side.
namespace velmiran::audio {

struct PcmBlock {
  std::vector<Frame> frames;  // the budget counts the buffer's capacity, not its length
  std::uint64_t generation = 0;
  std::uint64_t start = 0;  // source frame of frames[0]
  std::uint32_t source_id = 0;

  std::uint64_t length() const { return frames.size(); }
  std::uint64_t end() const { return start + frames.size(); }
};

struct StreamEnd {
  std::uint64_t generation = 0;
  std::uint64_t end_frame = 0;  // frames at or after it are silence
  std::uint32_t source_id = 0;
};

inline constexpr std::uint64_t max_cache_budget = 134'217'728;  // 128 MiB

class PcmCache {
 public:
  static Result<PcmCache> create(std::uint64_t budget_bytes, std::uint64_t generation);

  // Takes the block; on refusal it is released and the cache is unchanged.
  Status insert(PcmBlock block);

  // Ordered by (source_id, start); equal keys keep insertion order.
  const std::vector<PcmBlock>& blocks() const { return blocks_; }
  std::uint64_t generation() const { return generation_; }
  std::uint64_t used_bytes() const { return used_bytes_; }
  std::uint64_t budget_bytes() const { return budget_bytes_; }

  // Index of the block of `source_id` that holds source frame `frame`, or -1. Never allocates.
  std::int64_t find(std::uint32_t source_id, std::uint64_t frame) const;

 private:
  PcmCache(std::uint64_t budget_bytes, std::uint64_t generation)
      : generation_(generation), budget_bytes_(budget_bytes) {}

  std::vector<PcmBlock> blocks_;
  std::uint64_t generation_;
  std::uint64_t budget_bytes_;
  std::uint64_t used_bytes_ = 0;
};

}  // namespace velmiran::audio
