#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmiran {

// The audio system of an output: "wasapi", "asio", "coreAudio" or "alsa" (the one with devices
// here).
enum class AudioHost { wasapi, asio, core_audio, alsa };

// The buffer size asked for an output.
struct BufferRequest {
  std::optional<std::uint32_t> fixed_frames;  // none: the device chooses ("kind": "default")
};

// The output the user chose: the argument `selection` of the audio commands.
struct OutputSelection {
  AudioHost host;
  std::optional<std::string> device_key;     // none: the host's default output
  std::array<std::uint16_t, 2> channels;     // device channels of the left and right signal
  std::optional<std::uint32_t> sample_rate;  // Hz; none: the device's default rate
  BufferRequest buffer;
};

// The one open player, by the id the player commands name and the web view that opened it.
struct OpenPlayer {
  std::string id;
  std::string owner;  // window label
};

// The slot of the one open player, shared with the blocking bodies of the audio commands.
struct PlayerSlot {
  std::mutex lock;
  std::optional<OpenPlayer> player;  // guarded by `lock`
};

// Managed state of every audio command: no open player at start-up.
struct NativeAudioState {
  std::shared_ptr<PlayerSlot> player = std::make_shared<PlayerSlot>();
};

}  // namespace velmiran
