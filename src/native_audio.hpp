#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio_engine/controller.hpp"

namespace velmiran {

// The output records are the audio engine's own.
using audio::AudioHost;
using audio::BufferRequest;
using audio::OutputSelection;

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

// Managed state of every audio command: no open player at start-up, and the engine's
// controller, started by the first command that needs it (a failed start is kept).
struct NativeAudioState {
  std::shared_ptr<PlayerSlot> player = std::make_shared<PlayerSlot>();
  std::shared_ptr<audio::ControllerCell> controller = std::make_shared<audio::ControllerCell>();
};

}  // namespace velmiran
