#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio_engine/error.hpp"

// The records of output choice and output state the engine answers with; the bridge writes
// them as JSON.
namespace velmiran::audio {

// The audio system of an output. "alsa" is the host with devices on this platform.
enum class AudioHost : std::uint8_t { wasapi = 0, asio = 1, core_audio = 2, alsa = 3 };

const char* audio_host_word(AudioHost host);  // "wasapi", "asio", "coreAudio", "alsa"

struct BufferRequest {
  std::optional<std::uint32_t> fixed_frames;  // none: the device's default size

  bool operator==(const BufferRequest&) const = default;
};

struct OutputSelection {
  AudioHost host = AudioHost::alsa;
  std::optional<std::string> device_key;        // none: follow the host's default output
  std::array<std::uint16_t, 2> channels{0, 1};  // device channels of left and right
  std::optional<std::uint32_t> sample_rate;     // Hz; none: the device's default rate
  BufferRequest buffer;

  bool operator==(const OutputSelection&) const = default;
};

struct OutputDevice {
  std::string key;
  std::string name;
  AudioHost host = AudioHost::alsa;
  bool is_default = false;
  bool ambiguous = false;  // another listed device has the same key

  bool operator==(const OutputDevice&) const = default;
};

enum class SampleFormat : std::uint8_t {
  i8,
  i16,
  i24,  // signed 24-bit value in a 32-bit container
  i32,
  i64,
  u8,
  u16,
  u24,
  u32,
  u64,
  f32,
  f64,
  dsdu8,
  dsdu16,
  dsdu32
};

const char* sample_format_text(SampleFormat format);

struct OutputConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0;  // Hz, inclusive
  std::uint32_t max_rate = 0;
  std::optional<std::uint32_t> min_buffer;  // frames; both absent when unknown
  std::optional<std::uint32_t> max_buffer;
  SampleFormat format = SampleFormat::f32;

  bool operator==(const OutputConfigRange&) const = default;
};

struct OutputCapabilities {
  std::vector<OutputConfigRange> formats;
  std::uint32_t default_rate = 0;
  std::uint16_t default_channels = 0;
  bool driver_panel = false;
};

struct EffectiveOutput {
  OutputSelection requested;
  std::string device_key;
  std::optional<std::uint32_t> callback_frames;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;  // of the device configuration, not 2
};

struct OutputLatencyStats {
  std::uint64_t generation = 0;
  std::optional<double> buffer_ms;
  std::optional<double> output_median_ms;
  std::optional<double> output_min_ms;
  std::optional<double> output_max_ms;
  double observed_seconds = 0.0;
  std::optional<std::uint64_t> underruns;  // the engine counts none here: always absent
  std::uint64_t reported_incidents = 0;
  bool realtime_denied = false;
};

enum class OutputPhase : std::uint8_t { closed, ready, error };

struct AudioEngineSnapshot {
  std::uint64_t generation = 0;
  std::optional<EffectiveOutput> effective;
  std::optional<OutputLatencyStats> latency;
  OutputPhase phase = OutputPhase::closed;
  bool recording = false;
  bool playback_active = false;
  std::optional<AudioError> error;
};

}  // namespace velmiran::audio
