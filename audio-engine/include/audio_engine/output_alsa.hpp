#pragma once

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

}  // namespace velmiran::audio
