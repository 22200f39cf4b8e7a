#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio_engine/output_device.hpp"

// The "alsa" host over libasound: devices from ALSA's PCM hints plus the system "default"
// (which plays through PulseAudio or PipeWire when one runs), keys "alsa:<pcm name>",
// configuration ranges from the hardware parameters, and a real-time writer thread per stream
// ("audio-alsa") whose instants come from the PCM's delay on the monotonic clock.
namespace velmiran::audio {

std::shared_ptr<OutputBackend> make_alsa_backend();

// The sound server's default sink name, read through libpulse; none when no server answers.
// One instance per thread (it owns its own main loop).
std::unique_ptr<DefaultOutputProbe> make_pulse_default_probe();

// The sink latency a player's stream asks for through ALSA's pulse plugin (a 10 ms period).
inline constexpr std::uint32_t player_sink_latency_us = 10'000;

// A corked libpulse stream on the sound server's default sink that asks for
// `player_sink_latency_us` and never plays; it follows the default sink and reconnects when the
// server comes back. Without a server it only waits for one.
std::unique_ptr<OutputLatencyHold> make_pulse_latency_hold();

}  // namespace velmiran::audio
