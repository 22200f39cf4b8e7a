#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "audio_engine/decode.hpp"
#include "audio_engine/decoded_sounds.hpp"
#include "audio_engine/error.hpp"
#include "audio_engine/media.hpp"
#include "audio_engine/pcm_cache.hpp"
#include "audio_engine/plan.hpp"
#include "audio_engine/resource_pool.hpp"

// Keeps, for every source of a plan, a decoded window of PCM ahead of the play position: at
// most one decoder per source, sorted blocks per source, loop wraps, refill decisions and the
// carry-over of decoders and blocks when a plan is replaced. Session thread only.
namespace velmiran::audio {

struct SourceStream {
  bool ended = false;
  std::uint64_t end_frame = 0;  // source frame just after the last decoded one
  std::optional<PcmDecoder> decoder;
  std::vector<PcmBlock> blocks;  // sorted by start, never overlapping
  PlanMedia media;
  std::size_t source_index = 0;
  std::uint64_t decoder_position = 0;
};

inline constexpr std::uint64_t window_budget_bytes = 20'132'659;

struct PlanStreams {
  bool loop_enabled = false;
  std::uint64_t loop_start = 0;
  std::uint64_t loop_end = 0;
  bool wrap_ready = false;
  std::uint64_t wrap_ready_start = 0;
  std::uint64_t wrap_ready_end = 0;
  EnginePlan plan;
  std::vector<SourceStream> streams;
  double speed = 1.0;
  std::uint64_t block_frames = 0;
  std::uint64_t lead_frames = 0;  // block_frames + 2 s
  std::uint64_t budget_bytes = window_budget_bytes;
  std::uint64_t ready_start = 0;
  std::uint64_t ready_end = 0;
  bool complete = false;
};

Result<PlanStreams> prepare_plan_streams(const EnginePlan& plan, std::vector<PlanMedia> media,
                                         double speed, std::uint64_t block_frames);
void transfer_streams(PlanStreams& next, PlanStreams old);
bool set_stream_loop(PlanStreams& state,
                     std::optional<std::pair<std::uint64_t, std::uint64_t>> range);
bool needs_refill(const PlanStreams& state, std::uint64_t position);
std::uint64_t refill_start(const PlanStreams& state, std::uint64_t position);

struct FillPending {};
using FillOutcome = std::variant<MixResources, FillPending, AudioError>;

// With `decoded`, a source whose whole-track decode is complete is read from it, and one whose
// decode is not is decoded whole in the background while FFmpeg serves this fill.
FillOutcome fill_stream_window(PlanStreams& state, std::uint64_t position, std::uint64_t span,
                               std::chrono::milliseconds timeout, const std::atomic<bool>& cancel,
                               const std::filesystem::path& ffmpeg,
                               DecodedSounds* decoded = nullptr);
Status update_source_envelope(PlanStreams& state, std::size_t source_index, Envelope envelope);

}  // namespace velmiran::audio
