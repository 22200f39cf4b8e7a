#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "audio_engine/bounded_queue.hpp"
#include "audio_engine/controller.hpp"
#include "audio_engine/decoded_sounds.hpp"
#include "audio_engine/error.hpp"
#include "audio_engine/output_device.hpp"
#include "audio_engine/output_health.hpp"
#include "audio_engine/output_records.hpp"
#include "audio_engine/plan.hpp"
#include "audio_engine/playback.hpp"

// Player sessions: one thread per open player ("native-video-pr", the 15 bytes Linux keeps of
// "native-video-probe") that owns the player's output stream, decoders and playback engine, and the
// `AudioSession` handle through which the bridge sends transport commands, plans and envelopes,
// reads snapshots and shuts the player down.
namespace velmiran::audio {

using SteadyClock = std::chrono::steady_clock;
using SteadyInstant = SteadyClock::time_point;

struct SessionCommand {
  enum class Kind : std::uint8_t {
    play,
    pause,
    seek,
    rate,
    video_ready,
    video_anchor,
    sync_tempo,
    loop,
    gain,
    stop_at
  };
  Kind kind = Kind::play;
  double seconds = 0.0;                            // Seek, VideoAnchor
  double speed = 1.0;                              // Rate
  std::uint64_t generation = 0;                    // VideoReady, VideoAnchor, SyncTempo
  bool ready = false;                              // VideoReady
  double age = 0.0;                                // VideoAnchor
  double factor = 1.0;                             // SyncTempo
  std::optional<std::pair<double, double>> range;  // Loop
  float gain = 1.0f;                               // Gain
  std::optional<double> stop_seconds;              // StopAt

  static SessionCommand play() { return {Kind::play}; }
  static SessionCommand pause() { return {Kind::pause}; }
  static SessionCommand seek(double s) { return {Kind::seek, s}; }
  static SessionCommand rate(double speed) { return {Kind::rate, 0.0, speed}; }
  static SessionCommand video_ready(std::uint64_t g, bool ready) {
    return {Kind::video_ready, 0.0, 1.0, g, ready};
  }
  static SessionCommand video_anchor(std::uint64_t g, double s, double age) {
    return {Kind::video_anchor, s, 1.0, g, false, age};
  }
  static SessionCommand sync_tempo(std::uint64_t g, double factor) {
    return {Kind::sync_tempo, 0.0, 1.0, g, false, 0.0, factor};
  }
  static SessionCommand loop(std::optional<std::pair<double, double>> range) {
    SessionCommand c{Kind::loop};
    c.range = range;
    return c;
  }
  static SessionCommand set_gain(float gain) {
    SessionCommand c{Kind::gain};
    c.gain = gain;
    return c;
  }
  static SessionCommand stop_at(std::optional<double> seconds) {
    SessionCommand c{Kind::stop_at};
    c.stop_seconds = seconds;
    return c;
  }
};

struct EnvelopeUpdate {
  std::string source_id;
  TimedEnvelope envelope;  // null: the source's envelope is removed
};

// An envelope change as the page sends it for one source of a project.
struct ProjectEnvelope {
  std::string project_id;
  std::string source_id;
  std::optional<std::vector<std::pair<double, double>>> envelope;  // (seconds, gain) points
};

// Refuses another project's update and an invalid envelope; what `send_envelope` takes.
Result<EnvelopeUpdate> validate_envelope_update(const ProjectEnvelope& update,
                                                std::string_view session_project_id);

using SessionPayload = std::variant<SessionCommand, PlaybackSpec, EnvelopeUpdate>;

struct SessionMessage {
  SessionPayload payload;
  SteadyInstant sent_at;
  std::promise<Result<std::uint64_t>> reply;
};

struct StreamRebuildIncident {
  std::uint32_t from_rate = 0;
  std::uint32_t to_rate = 0;
  std::uint8_t cause = 0;  // 1 change of rate, format or default; 2 driver error; 3 disconnection

  bool operator==(const StreamRebuildIncident&) const = default;
};
inline constexpr std::size_t kept_incidents = 16;

// Written by the session thread before every reply and on its own events.
struct SessionShared {
  std::mutex mutex;
  std::deque<StreamRebuildIncident> incidents;
  std::optional<AudioError> failure;
  std::uint64_t generation = 1;
  double speed = 1.0;
  double start_offset = 0.0;
  std::uint64_t incident_count = 0;
  bool wants_play = false;
};

// Replaced by the session thread whenever it opens or rebuilds its output stream.
struct OutputState {
  std::mutex mutex;
  EffectiveOutput effective;
  std::shared_ptr<const PlaybackStatus> status;
  std::shared_ptr<OutputHealth> health;
};

struct PollStamp {
  std::mutex mutex;
  SteadyInstant polled_at = SteadyClock::now();
  std::chrono::system_clock::time_point polled_wall = std::chrono::system_clock::now();
};

struct PlaybackSnapshot {
  std::uint64_t generation = 1;
  PlaybackPhase phase = PlaybackPhase::preparing;
  double position = 0.0;
  std::optional<double> audible_seconds;
  std::optional<double> clock_age_seconds;
  double clock_rate = 1.0;
  std::uint64_t loop_iteration = 0;
  bool advancing = false;
  std::optional<StartOutcome> start_outcome;
  std::optional<double> start_offset;
  std::uint64_t underruns = 0;
  double speed = 1.0;
  double duration = 0.0;
  double fps = 25.0;
  bool wants_play = false;
  EffectiveOutput effective;
  std::optional<AudioError> error;
};

// How a session plays; the bridge uses the defaults.
struct SessionTuning {
  std::optional<double> start_read_ahead = 0.3;  // seconds prepared before a first publish
  double fade_in = 0.003;
  double fade_out = 0.005;
  std::chrono::nanoseconds poll_timeout = std::chrono::seconds(10);  // pause without polls
};

struct SessionOptions {
  std::shared_ptr<const OutputHosts> hosts = OutputHosts::system();
  std::filesystem::path ffmpeg = "/usr/bin/ffmpeg";
  std::shared_ptr<DecodedSounds> decoded_sounds;  // none: every decode is FFmpeg's
  OutputSelection selection;
  PlaybackSpec playback;
  std::optional<AudioController> controller;  // told when the player ends
  PlayerKind kind = PlayerKind::file;
  SessionTuning tuning;
};

inline constexpr std::size_t session_queue_capacity = 32;
using SessionQueue = BoundedQueue<SessionMessage>;

class AudioSession {
  class Key {
    Key() = default;
    friend Result<std::shared_ptr<AudioSession>> open_session(SessionOptions options);
  };

 public:
  AudioSession(Key, double duration, double fps);  // made by `open_session` only
  ~AudioSession();                                 // shuts the session down
  AudioSession(const AudioSession&) = delete;
  AudioSession& operator=(const AudioSession&) = delete;

  Result<std::uint64_t> send_command(const SessionCommand& command);
  Result<std::uint64_t> send_plan(PlaybackSpec playback);
  Result<std::uint64_t> send_envelope(std::string source_id, TimedEnvelope envelope);

  void request_completion_sound();
  void set_recording_active(bool active);
  void report_relay_failure(AudioError error);
  std::optional<AudioError> failure();
  bool has_failed();
  // (monotonic, wall-clock) time since the last snapshot; the wall part is 0 when the system
  // clock went back.
  std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> since_last_poll();
  std::pair<std::uint64_t, std::vector<StreamRebuildIncident>> incidents_since(
      std::uint64_t cursor);
  PlaybackSnapshot snapshot();
  void shutdown();

  double duration_seconds() const { return duration_; }

 private:
  friend Result<std::shared_ptr<AudioSession>> open_session(SessionOptions options);
  Result<std::uint64_t> send(SessionPayload payload);

  std::shared_ptr<QueueProducers<SessionMessage>> sender_;
  std::shared_ptr<std::atomic<bool>> interrupt_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SessionShared> shared_ = std::make_shared<SessionShared>();
  std::shared_ptr<OutputState> output_;
  std::shared_ptr<PollStamp> poll_ = std::make_shared<PollStamp>();
  std::mutex thread_mutex_;
  std::thread thread_;  // under thread_mutex_
  double duration_;
  double fps_;
};

// Starts a player's session thread and waits for its opening: the handle, or the error that
// ended the opening (the thread is joined then).
Result<std::shared_ptr<AudioSession>> open_session(SessionOptions options);

}  // namespace velmiran::audio
