#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "audio_engine/output_device.hpp"
#include "audio_engine/output_records.hpp"

// The lock-free status of one open output stream, shared by its owner (controller or session),
// its real-time callback, its error callback and its default-output watcher. Every field is an
// atomic; the severity is raised before `stopped` is set (release), and readers load `stopped`
// first (acquire), so whoever sees the stop sees its cause.
namespace velmiran::audio {

inline constexpr std::size_t latency_buckets = 20'001;  // 100 µs each, 0 … 2 s

// Shared between the owner's threads and the callback: a completion sound request.
struct CompletionRequest {
  std::atomic<std::uint64_t> token{0};  // raised to cancel a sound waiting or playing
  std::atomic<bool> requested{false};   // taken by the callback with a swap
  std::atomic<bool> recording{false};   // a take is recorded: the sound is suppressed
  std::atomic<bool> playing{false};     // the player's transport runs: suppressed
};

struct OutputHealth {
  // Output latency of each buffer (playback instant − callback instant).
  std::array<std::atomic<std::uint64_t>, latency_buckets> latency_histogram{};
  std::atomic<std::uint64_t> latency_min_ns{UINT64_MAX};
  std::atomic<std::uint64_t> latency_max_ns{0};
  std::atomic<std::uint64_t> xrun_count{0};
  CompletionRequest completion;
  std::atomic<bool> realtime_denied{false};
  std::atomic<bool> stopped{false};
  std::atomic<std::uint8_t> severity{0};  // 0 none, 1 rebuild, 2 driver error, 3 device gone
  std::atomic<bool> tone_requested{false};
};

// severity := max(severity, level), then stopped := true.
void raise_severity(OutputHealth& health, std::uint8_t level);
// The error callback of every stream: one effect per kind. Lock- and allocation-free.
void record_stream_error(OutputHealth& health, DeviceErrorKind kind);
// Drops a pending request and stops a sound in progress at the callback's next frame.
void cancel_completion_sound(OutputHealth& health);
// Counts one measured output latency (1 ns … 2 s); other values change nothing.
void record_output_latency(OutputHealth& health, std::uint64_t latency_ns);

// The latency summary the controller reports for its probe stream. `buffer_frames` is the
// buffer size the selection asked for (none: the device's default).
OutputLatencyStats summarize_output_latency(const OutputHealth& health, std::uint64_t generation,
                                            double observed_seconds,
                                            std::optional<std::uint32_t> buffer_frames,
                                            std::uint32_t rate);

}  // namespace velmiran::audio
