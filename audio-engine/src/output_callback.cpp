/*
 * Produces the samples an output callback adds by itself, the completion chime and a test tone,
 * and measures output latency. The chime is read straight from the linked WAVE file: its data
 * chunk is found once, then a CompletionPlayer steps through it at the stream's rate, one frame
 * per call. Other threads steer the chime only through the atomics of CompletionRequest, while
 * position and playing state stay in the player. Accepted latencies go to the shared health
 * record.
 */
#include "audio_engine/output_callback.hpp"

#include <algorithm>
#include <cstring>
#include <numbers>
#include <stdexcept>

// The chime file, generated at build time (tools/make_completion_sound.cpp) and linked in.
extern "C" const std::uint8_t velmiran_completion_sound[];
extern "C" const std::uint8_t velmiran_completion_sound_end[];

namespace velmiran::audio {
namespace {

std::uint32_t read_u32(const std::uint8_t* bytes) {
  // Little-endian. The top byte is made unsigned before its shift, because a value of 128 or more
  // would reach the sign bit of an int.
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// The data chunk of a RIFF/WAVE file, found by walking its chunks.
std::span<const std::uint8_t> find_data_chunk(std::span<const std::uint8_t> file) {
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
      std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
    throw std::logic_error("completion sound: not a RIFF/WAVE file");
  }
  // Chunks begin after the 12 bytes of RIFF, size and WAVE. Each has an 8-byte header: a 4-byte
  // name, then its length.
  std::size_t offset = 12;
  while (offset + 8 <= file.size()) {
    const auto size = read_u32(file.data() + offset + 4);
    // A data chunk that claims more bytes than the file holds is not accepted, so the returned
    // span always lies inside the file.
    if (std::memcmp(file.data() + offset, "data", 4) == 0 && offset + 8 + size <= file.size()) {
      return file.subspan(offset + 8, size);
    }
    // Chunks are padded to an even length: one of 5 bytes moves the offset by 8 + 5 + 1 = 14.
    offset += 8 + size + (size & 1);
  }
  throw std::logic_error("completion sound: no data chunk");
}

// Sample c of frame j, half scale; 0 past the data.
float sound_sample(std::span<const std::uint8_t> data, std::uint64_t frame, int channel) {
  // Frames are 6 bytes, two channels of 24 bits. This test comes before the multiplication, so a
  // huge frame number cannot wrap round to a valid offset.
  if (frame > (data.size() - 3) / 6) return 0.0f;
  const std::uint64_t at = frame * 6 + static_cast<std::uint64_t>(channel) * 3;
  if (at + 3 > data.size()) return 0.0f;
  std::int32_t value = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16);
  // Extends the sign of the 24-bit value: bytes 00 00 80 read as 0x800000 become -8,388,608, which
  // scales to -0.5.
  if (value & 0x800000) value -= 0x1000000;
  return static_cast<float>(value) * (1.0f / 8'388'608.0f) * 0.5f;
}

}  // namespace

std::span<const std::uint8_t> completion_sound_file() {
  return {velmiran_completion_sound,
          static_cast<std::size_t>(velmiran_completion_sound_end - velmiran_completion_sound)};
}

std::span<const std::uint8_t> completion_sound_data() {
  static const auto data = find_data_chunk(completion_sound_file());
  return data;
}

CompletionPlayer completion_player_new(std::uint32_t stream_rate) {
  CompletionPlayer player;
  player.data = completion_sound_data();
  // Source frames per output frame. A stream at twice the sound's rate gets 0.5, so every second
  // output frame falls halfway between two source frames.
  player.step = static_cast<double>(completion_sound_rate) / static_cast<double>(stream_rate);
  return player;
}

std::pair<float, float> completion_sound_sample(std::span<const std::uint8_t> data,
                                                std::uint64_t frame, float fraction) {
  float out[2];
  for (int c = 0; c < 2; ++c) {
    const float current = sound_sample(data, frame, c);
    const float next = sound_sample(data, frame + 1, c);
    // Linear interpolation: from 0.2 to 0.4 at fraction 0.25 gives 0.25. After the last frame the
    // next sample is 0, so the sound ends towards silence.
    out[c] = (next - current) * fraction + current;
  }
  return {out[0], out[1]};
}

std::pair<float, float> completion_next_frame(CompletionPlayer& player,
                                              CompletionRequest& request) {
  const auto token = request.token.load();
  // A changed token means the sound was cancelled: it stops here, yet a request still pending can
  // start it again below.
  if (token != player.seen_token) {
    player.playing = 0;
    player.seen_token = token;
  }
  // The request is consumed before the checks below, so one made during recording or playback is
  // dropped, not kept for later.
  const bool wanted = request.requested.exchange(false);
  if (request.recording.load(std::memory_order_relaxed) ||
      request.playing.load(std::memory_order_relaxed)) {
    player.playing = 0;
    return {0.0f, 0.0f};
  }
  // A request that arrives while the chime is sounding matches neither branch: the chime continues
  // without restarting.
  if (wanted && player.playing == 0) {
    player.position = 0.0;
  } else if (player.playing == 0) {
    return {0.0f, 0.0f};
  }
  const std::uint64_t index = saturate_u64(player.position);
  if (index >= player.data.size() / 6) {
    player.playing = 0;
    return {0.0f, 0.0f};
  }
  const double old = player.position;
  player.position += player.step;
  player.playing = 1;
  return completion_sound_sample(player.data, index,
                                 static_cast<float>(old - static_cast<double>(index)));
}

WriterState writer_state_new(PlaybackRenderer renderer) {
  // Both values are read before the renderer is moved into the result.
  const auto rate = renderer.sample_rate();
  const auto capacity = renderer.capacity();
  return {std::move(renderer), completion_player_new(rate), std::vector<Frame>(capacity)};
}

std::optional<std::uint64_t> measure_output_latency(OutputCallbackState& state,
                                                    StreamInstant callback,
                                                    StreamInstant playback) {
  const auto earlier = [](StreamInstant a, StreamInstant b) {
    return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanoseconds < b.nanoseconds);
  };
  const bool went_back =
      state.last_callback_instant && earlier(callback, *state.last_callback_instant);
  // Stored even when time went back, so the next callback is compared with the new instant and
  // only this measurement is lost.
  state.last_callback_instant = callback;
  if (went_back || earlier(playback, callback)) return std::nullopt;
  // Whole nanoseconds of playback − callback, when they fit in 64 bits.
  const auto seconds = static_cast<unsigned __int128>(playback.seconds - callback.seconds);
  // Adding before subtracting keeps the unsigned sum from going below zero: 5 s 900,000,000 ns to
  // 6 s 100,000,000 ns gives 1,000,000,000 + 100,000,000 - 900,000,000 = 200,000,000 ns.
  const auto total = seconds * 1'000'000'000u + playback.nanoseconds - callback.nanoseconds;
  if (total > UINT64_MAX) return std::nullopt;
  const auto latency = static_cast<std::uint64_t>(total);
  // Equal instants carry no measurement, and more than 2 s is discarded as implausible.
  if (latency == 0 || latency > 2'000'000'000ull) return std::nullopt;
  record_output_latency(*state.health, latency);
  return latency;
}

float next_tone_sample(OutputCallbackState& state) {
  if (state.tone_remaining == 0 || state.tone_length == 0) return 0.0f;
  // Fades in and out over 0.5 % of the length, at least one sample, to avoid clicks: 48,000
  // samples give 240, so sample 120 has half the level.
  const float fade = std::max(static_cast<float>(state.tone_length) * 0.005f, 1.0f);
  const float envelope = std::min({1.0f, static_cast<float>(state.tone_index) / fade,
                                   static_cast<float>(state.tone_remaining) / fade});
  // The tone makes 440 cycles over tone_length samples, so it is 440 Hz only when that length
  // equals one second of the stream.
  const double phase = static_cast<double>(state.tone_index) * 2.0 * std::numbers::pi * 440.0 /
                       static_cast<double>(state.tone_length);
  const float sample = static_cast<float>(std::sin(phase)) * 0.05f * envelope;
  ++state.tone_index;
  --state.tone_remaining;
  return sample;
}

}  // namespace velmiran::audio
