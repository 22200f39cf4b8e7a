#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "audio_engine/frames.hpp"
#include "audio_engine/output_device.hpp"
#include "audio_engine/output_health.hpp"
#include "audio_engine/playback.hpp"

// What runs on a stream's real-time thread: sample conversion to the device formats, the
// completion sound player, the device buffer writer of player streams and the output callback
// (test tone, completion sound, latency measurement, stop). Nothing here allocates, frees,
// locks or waits.
namespace velmiran::audio {

// ---- device samples -------------------------------------------------------------------------

// The device sample type of each format (i24 travels in a 32-bit container).
template <SampleFormat F>
struct DeviceSample;
template <>
struct DeviceSample<SampleFormat::i8> {
  using type = std::int8_t;
};
template <>
struct DeviceSample<SampleFormat::u8> {
  using type = std::uint8_t;
};
template <>
struct DeviceSample<SampleFormat::i16> {
  using type = std::int16_t;
};
template <>
struct DeviceSample<SampleFormat::u16> {
  using type = std::uint16_t;
};
template <>
struct DeviceSample<SampleFormat::i24> {
  using type = std::int32_t;
};
template <>
struct DeviceSample<SampleFormat::i32> {
  using type = std::int32_t;
};
template <>
struct DeviceSample<SampleFormat::u32> {
  using type = std::uint32_t;
};
template <>
struct DeviceSample<SampleFormat::i64> {
  using type = std::int64_t;
};
template <>
struct DeviceSample<SampleFormat::u64> {
  using type = std::uint64_t;
};
template <>
struct DeviceSample<SampleFormat::f32> {
  using type = float;
};
template <>
struct DeviceSample<SampleFormat::f64> {
  using type = double;
};

namespace detail {
// x × scale in f32, truncated toward zero and saturated to [low, high]; NaN gives 0.
template <class I>
I scaled(float x, float scale, I low, I high) {
  if (std::isnan(x)) return 0;
  const float v = x * scale;
  if (!(v > static_cast<float>(low))) return low;
  if (!(v < static_cast<float>(high))) return high;
  return static_cast<I>(v);
}
}  // namespace detail

// One f32 sample as the device sample of format F. +1.0 gives the format's largest value (for
// i24: 8,388,607, never the 8,388,608 that a 24-bit DAC would read as full negative scale).
template <SampleFormat F>
typename DeviceSample<F>::type to_device_sample(float x) {
  using namespace detail;
  if constexpr (F == SampleFormat::f32) {
    return x;
  } else if constexpr (F == SampleFormat::f64) {
    return static_cast<double>(x);
  } else if constexpr (F == SampleFormat::i8) {
    return scaled<std::int8_t>(x, 128.0f, -128, 127);
  } else if constexpr (F == SampleFormat::u8) {
    return static_cast<std::uint8_t>(to_device_sample<SampleFormat::i8>(x) + 128);
  } else if constexpr (F == SampleFormat::i16) {
    return scaled<std::int16_t>(x, 32'768.0f, -32'768, 32'767);
  } else if constexpr (F == SampleFormat::u16) {
    return static_cast<std::uint16_t>(
        static_cast<std::uint16_t>(to_device_sample<SampleFormat::i16>(x)) ^ 0x8000u);
  } else if constexpr (F == SampleFormat::i24) {
    return scaled<std::int32_t>(x, 8'388'608.0f, -8'388'608, 8'388'607);
  } else if constexpr (F == SampleFormat::i32) {
    return scaled<std::int32_t>(x, 2147483648.0f, std::numeric_limits<std::int32_t>::min(),
                                std::numeric_limits<std::int32_t>::max());
  } else if constexpr (F == SampleFormat::u32) {
    return static_cast<std::uint32_t>(to_device_sample<SampleFormat::i32>(x)) ^ 0x8000'0000u;
  } else if constexpr (F == SampleFormat::i64) {
    return scaled<std::int64_t>(x, 9223372036854775808.0f, std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max());
  } else {
    static_assert(F == SampleFormat::u64);
    return static_cast<std::uint64_t>(to_device_sample<SampleFormat::i64>(x)) ^
           0x8000'0000'0000'0000ull;
  }
}

// ---- completion sound -----------------------------------------------------------------------

// The data chunk of the embedded chime: 48,951 stereo frames of 24-bit little-endian PCM at
// 44,100 Hz, located in the built-in RIFF file at start-up. Never copied.
std::span<const std::uint8_t> completion_sound_data();
std::span<const std::uint8_t> completion_sound_file();
inline constexpr std::uint32_t completion_sound_rate = 44'100;

struct CompletionPlayer {
  std::uint64_t playing = 0;
  double position = 0.0;  // source frames, fractional
  std::span<const std::uint8_t> data;
  double step = 1.0;  // source frames per output frame
  std::uint64_t seen_token = 0;
};

CompletionPlayer completion_player_new(std::uint32_t stream_rate);
// The sound's contribution to the next output frame, (0, 0) when nothing plays.
std::pair<float, float> completion_next_frame(CompletionPlayer& player, CompletionRequest& request);
std::pair<float, float> completion_sound_sample(std::span<const std::uint8_t> data,
                                                std::uint64_t frame, float fraction);

// ---- device buffer writer of player streams -------------------------------------------------

struct WriterState {
  PlaybackRenderer renderer;
  CompletionPlayer completion;
  std::vector<Frame> render_buffer;  // the renderer's capacity, made before the stream starts
};

WriterState writer_state_new(PlaybackRenderer renderer);

// Left device channel in the low 16 bits, right in the high 16 bits.
inline std::uint32_t channel_pair(std::uint16_t left, std::uint16_t right) {
  return static_cast<std::uint32_t>(left) | (static_cast<std::uint32_t>(right) << 16);
}

// Renders one block into the interleaved device buffer (`buffer.size()` counts samples) and
// mixes the completion sound in. False, with silence written and the renderer in phase error,
// when the layout is refused.
template <class T, class Convert>
bool write_output_buffer(WriterState& state, std::span<T> buffer, std::uint64_t channels,
                         std::uint32_t pair, bool latency_known, std::uint64_t latency_ns,
                         Convert convert, CompletionRequest* request, Instant now) {
  const T silence = convert(0.0f);
  std::fill(buffer.begin(), buffer.end(), silence);
  const std::uint64_t left = pair & 0xffffu;
  const std::uint64_t right = pair >> 16;
  if (channels == 0 || buffer.size() % channels != 0 || left == right || left >= channels ||
      right >= channels || buffer.size() / channels > state.render_buffer.size()) {
    state.renderer.publish_failure(now);
    return false;
  }
  const std::uint64_t frames = buffer.size() / channels;
  const std::uint32_t rate = state.renderer.sample_rate();
  const bool known = latency_known && latency_ns <= 2'000'000'000ull;
  const std::uint64_t latency_frames = known ? latency_ns * rate / 1'000'000'000ull : 0;
  state.renderer.render_block(std::span<Frame>(state.render_buffer.data(), frames), known,
                              latency_frames, now);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const auto [cl, cr] =
        request ? completion_next_frame(state.completion, *request) : std::pair{0.0f, 0.0f};
    float l = state.render_buffer[i].left;
    float r = state.render_buffer[i].right;
    if (cl != 0.0f) l = std::min(1.0f, std::max(-1.0f, l + cl));
    if (cr != 0.0f) r = std::min(1.0f, std::max(-1.0f, r + cr));
    buffer[i * channels + left] = convert(l);
    buffer[i * channels + right] = convert(r);
  }
  return true;
}

// ---- output callback ------------------------------------------------------------------------

// The callback state one stream owns; touched only by that stream's real-time thread.
struct OutputCallbackState {
  std::optional<StreamInstant> last_callback_instant;
  CompletionPlayer completion;
  std::optional<WriterState> writer;  // player streams only
  std::shared_ptr<OutputHealth> health;
  std::uint16_t channels = 2;
  std::uint32_t tone_length = 48'000;
  std::uint32_t tone_index = 0;
  std::uint32_t tone_remaining = 0;
  std::uint16_t left_channel = 0;
  std::uint16_t right_channel = 1;
};

// Measures the output latency of one buffer into the health; the latency in ns when counted.
std::optional<std::uint64_t> measure_output_latency(OutputCallbackState& state,
                                                    StreamInstant callback, StreamInstant playback);
// The test tone's next sample (0 when it does not play), stepping its counters.
float next_tone_sample(OutputCallbackState& state);

template <SampleFormat F>
void output_callback(OutputCallbackState& state, std::span<typename DeviceSample<F>::type> buffer,
                     StreamInstant callback, StreamInstant playback, Instant now) {
  auto& health = *state.health;
  if (health.tone_requested.exchange(false)) {
    state.tone_index = 0;
    state.tone_remaining = state.tone_length;
  }
  const auto latency = measure_output_latency(state, callback, playback);
  const bool stopped = health.stopped.load(std::memory_order_acquire);
  const auto convert = &to_device_sample<F>;
  if (state.writer) {
    if (stopped) {
      std::fill(buffer.begin(), buffer.end(), convert(0.0f));
      state.writer->renderer.publish_failure(now);
      return;
    }
    if (!write_output_buffer(*state.writer, buffer, state.channels,
                             channel_pair(state.left_channel, state.right_channel),
                             latency.has_value(), latency.value_or(0), convert, &health.completion,
                             now)) {
      raise_severity(health, 2);
    }
    return;
  }
  std::fill(buffer.begin(), buffer.end(), convert(0.0f));
  if (stopped) return;
  const std::size_t frames = buffer.size() / state.channels;
  for (std::size_t i = 0; i < frames; ++i) {
    const float tone = next_tone_sample(state);
    const auto [cl, cr] = completion_next_frame(state.completion, health.completion);
    auto* frame = buffer.data() + i * state.channels;
    frame[state.left_channel] = convert(std::min(1.0f, std::max(-1.0f, cl + tone)));
    frame[state.right_channel] = convert(std::min(1.0f, std::max(-1.0f, cr + tone)));
  }
}

}  // namespace velmiran::audio
