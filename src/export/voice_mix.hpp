#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "commands/result.hpp"
#include "export/dub_export.hpp"
#include "platform/unique_fd.hpp"

// The voices of a dub export: each take decoded by an FFmpeg child of its own (trimmed, gain,
// pan), summed at its delay into one raw stream (f32le, stereo, 48 kHz) written to a pipe.
namespace velmiran {

inline constexpr std::uint32_t voice_rate = 48'000;
inline constexpr std::uint64_t voice_block_frames = 4'800;  // 0.1 s

struct VoiceMixPlan {
  std::vector<DubTakeInput> takes;  // in the configuration's order
  std::uint64_t total_frames = 0;   // at 48 kHz
};

// No plan without takes; otherwise round(max(duration, 0) × 48000), halves away from zero,
// saturated; 0 when the duration is not finite.
std::optional<VoiceMixPlan> build_voice_mix_plan(const std::vector<DubTakeInput>& takes,
                                                 double duration_sec);

// The "-af" graph of one take: trim, volume, pan, then 48 kHz stereo. A panned take is made
// stereo first, so that a mono take keeps its right channel.
std::string take_filter(const DubTakeInput& take);

struct DecodedTake {
  std::vector<float> samples;  // interleaved stereo, 48 kHz, trimmed, gain and pan applied
  std::uint64_t delay_frames = 0;
};

// One FFmpeg run to its end. Errors: "ffmpeg spawn: <why>", "prise illisible (<path>) :\n<last
// 4 lines of its standard error>".
Result<DecodedTake> decode_take(const std::filesystem::path& ffmpeg, const DubTakeInput& take);

// Sums the takes into `pipe` block by block until `total_frames` are written, `cancel` is seen
// before a block, `stop` is requested (the export's FFmpeg has ended) or a write fails (FFmpeg
// is gone): nothing is returned then. Up to four threads decode the takes ahead of the mixer,
// in delay order; a stop ends the wait for a take, and the decoding children still running are
// killed when the mix ends. A take that cannot be decoded calls `kill_export` (after the pipe
// is closed) and returns its text. The pipe is closed before returning, whatever the outcome.
// Blocks the calling thread.
std::optional<std::string> mix_voices_blocking(const std::filesystem::path& ffmpeg,
                                               std::vector<DubTakeInput> takes,
                                               std::uint64_t total_frames, platform::UniqueFd pipe,
                                               const std::atomic<bool>& cancel,
                                               const std::function<void()>& kill_export,
                                               std::stop_token stop);

}  // namespace velmiran
