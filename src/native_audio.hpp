#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio_engine/controller.hpp"
#include "audio_engine/session.hpp"
#include "poison_lock.hpp"

namespace velmiran {

// The output records are the audio engine's own.
using audio::AudioHost;
using audio::BufferRequest;
using audio::OutputSelection;

// Log bookkeeping of one player, shared by every command on it.
struct PlayerLogState {
  std::atomic<std::uint64_t> incident_cursor{0};  // stream rebuilds logged (or counted as lost)
  std::atomic<bool> stopped_logged{false};
  std::atomic<bool> refusal_logged{false};
};

// The one open player. Dropping the last reference to its session stops and joins it.
struct OpenPlayer {
  std::string id;     // UUID version 7
  std::string owner;  // label of the web view that opened it
  std::shared_ptr<audio::AudioSession> session;
  std::shared_ptr<PlayerLogState> log_state = std::make_shared<PlayerLogState>();
};

// The slot of the one open player, shared with the blocking bodies of the audio commands.
struct PlayerSlot {
  PoisonableMutex lock;
  std::optional<OpenPlayer> player;  // guarded by `lock`
};

// Managed state of every audio command: no open player at start-up, and the engine's
// controller, started by the first command that needs it (a failed start is kept).
struct NativeAudioState {
  explicit NativeAudioState(
      std::shared_ptr<const audio::OutputHosts> hosts = audio::OutputHosts::system())
      : hosts(hosts), controller(std::make_shared<audio::ControllerCell>(std::move(hosts))) {}

  std::shared_ptr<const audio::OutputHosts> hosts;  // where players and the controller play
  std::shared_ptr<PlayerSlot> player = std::make_shared<PlayerSlot>();
  std::shared_ptr<audio::ControllerCell> controller;
};

}  // namespace velmiran
