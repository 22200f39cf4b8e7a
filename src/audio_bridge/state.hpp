#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio_engine/controller.hpp"
#include "audio_engine/media.hpp"
#include "audio_engine/probing.hpp"
#include "audio_engine/session.hpp"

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

// One prepared medium of a project player: a local file (canonical path) or an online track
// (its relay resource), with its probe.
struct RegisteredMedia {
  audio::MediaInput source;
  audio::ProbeRecord track;
};

// The open project player's own state, guarded by `lock` (taken after the player slot's).
struct ProjectAudioState {
  ProjectAudioState(std::string project_id, double duration, double fps)
      : project_id(project_id),
        media_registry(audio::new_media_registry(std::move(project_id))),
        duration(duration),
        fps(fps) {}

  std::mutex lock;
  const std::string project_id;  // never empty
  audio::MediaRegistry media_registry;
  std::map<std::string, RegisteredMedia> media;    // media key → medium
  std::map<std::string, std::string> cloud_files;  // cloud file name → media key
  const double duration;                           // seconds
  const double fps;
};

struct RelaySession;

// A project player's link to the relay session of its online media, opened for one cloud bundle.
// Closing it (explicitly, or by dropping the player) makes the relay refuse that session's
// resources from then on.
class PlayerRelayLink {
 public:
  PlayerRelayLink() = default;
  PlayerRelayLink(std::string bundle, std::shared_ptr<RelaySession> session)
      : bundle_(std::move(bundle)), session_(std::move(session)) {}
  PlayerRelayLink(PlayerRelayLink&&) noexcept = default;
  PlayerRelayLink& operator=(PlayerRelayLink&& other) noexcept;
  ~PlayerRelayLink() { close(); }

  const std::string& bundle() const { return bundle_; }
  const std::shared_ptr<RelaySession>& session() const { return session_; }  // null: no link
  void close();

 private:
  std::string bundle_;
  std::shared_ptr<RelaySession> session_;
};

// The one open player. Dropping the last reference to its session stops and joins it.
struct OpenPlayer {
  std::string id;     // UUID version 7
  std::string owner;  // label of the web view that opened it
  std::shared_ptr<audio::AudioSession> session;
  PlayerRelayLink relay;  // set by the first cloud registration of a project player
  std::shared_ptr<PlayerLogState> log_state = std::make_shared<PlayerLogState>();
  std::shared_ptr<ProjectAudioState> project;  // null for a file player
};

// The slot of the one open player, shared with the blocking bodies of the audio commands.
struct PlayerSlot {
  std::mutex lock;
  std::optional<OpenPlayer> player;  // guarded by `lock`
};

// Managed state of every audio command: no open player at start-up, and the engine's
// controller, started by the first command that needs it (a failed start is kept).
struct NativeAudioState {
  explicit NativeAudioState(
      std::shared_ptr<const audio::OutputHosts> hosts = audio::OutputHosts::system())
      : hosts(hosts),
        controller(std::make_shared<audio::ControllerCell>(hosts)),
        latency_hold(hosts->alsa ? hosts->alsa->hold_player_latency() : nullptr) {}

  std::shared_ptr<const audio::OutputHosts> hosts;  // where players and the controller play
  std::shared_ptr<PlayerSlot> player = std::make_shared<PlayerSlot>();
  std::shared_ptr<audio::ControllerCell> controller;
  // Probes of local project files, shared by every player for the life of the process.
  std::shared_ptr<audio::ProbeCache> probe_cache = std::make_shared<audio::ProbeCache>();
  // Whole-track decodes in the studio's cache folder, shared by every player; none: players
  // start FFmpeg for every seek.
  std::shared_ptr<audio::DecodedSounds> decoded_sounds;
  // From the studio's start: a sink that waited idle would hold back a player's first sample.
  std::unique_ptr<audio::OutputLatencyHold> latency_hold;
};

}  // namespace velmiran
