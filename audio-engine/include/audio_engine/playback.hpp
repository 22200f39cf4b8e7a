#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "audio_engine/error.hpp"
#include "audio_engine/frames.hpp"
#include "audio_engine/limiter.hpp"
#include "audio_engine/resource_pool.hpp"
#include "audio_engine/spsc.hpp"
#include "audio_engine/tempo.hpp"

// The playback engine of one player, in two halves made together: `PlaybackEngine` for the
// session thread and `PlaybackRenderer` for the output callback. They share no lock: a
// 32-entry message ring, the resource pool's queues, one plan-generation word and the status
// record (a sequence lock with the renderer as its only writer).
namespace velmiran::audio {

using Instant = std::chrono::steady_clock::time_point;

enum class PlaybackPhase : std::uint8_t {
  preparing = 0,
  paused = 1,
  playing = 2,
  buffering = 3,
  ended = 4,
  error = 5
};

enum class StartOutcome : std::uint8_t {
  none = 0,
  joined = 1,
  stale = 2,
  bounds = 3,
  pcm = 4,
  latency = 5
};

const char* start_outcome_text(StartOutcome outcome);

// How far ahead a start anchor may be set: the picture starts that much later, the sound waits
// in silence for it (output latency plus transit can pass 45 ms).
inline constexpr double max_anchor_lead_seconds = 0.25;

struct PlaybackCommand {
  enum class Kind : std::uint8_t {
    play = 0,
    pause = 1,
    video_ready = 2,
    video_anchor = 3,
    loop = 4,
    stop_at = 5,
    gain = 6,
    sync_tempo = 7
  };
  Kind kind = Kind::play;
  bool flag = false;        // VideoReady: ready; Loop and StopAt: a value is given
  std::uint64_t frame = 0;  // VideoAnchor, StopAt; Loop: start
  std::uint64_t end = 0;    // Loop: end
  Instant at{};             // VideoAnchor
  float gain = 1.0f;        // Gain
  double factor = 1.0;      // SyncTempo

  static PlaybackCommand play() { return {Kind::play}; }
  static PlaybackCommand pause() { return {Kind::pause}; }
  static PlaybackCommand video_ready(bool ready) { return {Kind::video_ready, ready}; }
  static PlaybackCommand video_anchor(std::uint64_t frame, Instant at) {
    return {Kind::video_anchor, false, frame, 0, at};
  }
  static PlaybackCommand loop(std::optional<std::pair<std::uint64_t, std::uint64_t>> range) {
    return {Kind::loop, range.has_value(), range ? range->first : 0, range ? range->second : 0};
  }
  static PlaybackCommand stop_at(std::optional<std::uint64_t> frame) {
    return {Kind::stop_at, frame.has_value(), frame.value_or(0)};
  }
  static PlaybackCommand set_gain(float gain) {
    PlaybackCommand command{Kind::gain};
    command.gain = gain;
    return command;
  }
  static PlaybackCommand sync_tempo(double factor) {
    PlaybackCommand command{Kind::sync_tempo};
    command.factor = factor;
    return command;
  }
};

struct PlaybackMessage {
  bool is_plan = false;
  // Command
  PlaybackCommand command;
  std::uint64_t generation = 0;
  Instant queued_at{};
  // Plan hand-over
  std::uint64_t sequence = 0;
  std::uint32_t slot = 0;
  std::uint64_t start_frame = 0;
  bool play = false;
};

inline constexpr std::uint64_t no_audible_frame = u64_max;

// Shared status record: every field one atomic word (f64 and i64 bit-cast).
struct PlaybackStatus {
  std::atomic<std::uint64_t> clock{0};  // ns from `base` to the publishing callback
  std::atomic<std::uint64_t> advancing{0};
  std::atomic<std::uint64_t> sequence{0};  // odd while a publication is in progress
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> position{0};
  std::atomic<std::uint64_t> audible{no_audible_frame};
  std::atomic<std::uint64_t> phase{0};
  std::atomic<std::uint64_t> underruns{0};
  std::atomic<std::uint64_t> clock_rate_bits;
  std::atomic<std::uint64_t> loop_iteration{0};
  std::atomic<std::uint64_t> start_outcome{0};
  std::atomic<std::uint64_t> start_offset_bits{0};
  std::atomic<std::uint64_t> callback_frames{0};  // written outside the sequence
  const Instant base;

  explicit PlaybackStatus(Instant created);
};

struct StatusSnapshot {
  std::optional<std::uint64_t> audible;
  PlaybackPhase phase = PlaybackPhase::preparing;
  std::uint64_t generation = 0;
  std::uint64_t position = 0;
  std::uint64_t underruns = 0;
  std::uint64_t loop_iteration = 0;
  double clock_rate = 1.0;
  std::int64_t start_offset = 0;
  StartOutcome start_outcome = StartOutcome::none;
  bool advancing = false;
  double clock_age = 0.0;  // seconds since the renderer published this state
};

// A consistent copy without a lock, or nothing after 8 attempts that met a publication.
std::optional<StatusSnapshot> snapshot_playback_status(
    const PlaybackStatus& status, Instant now = std::chrono::steady_clock::now());

namespace detail {
struct EngineShared {
  SpscRing<PlaybackMessage, 32> messages;
  std::atomic<std::uint64_t> plan_generation{0};
  PlaybackStatus status;

  explicit EngineShared(Instant created) : status(created) {}
};
}  // namespace detail

class PlaybackEngine {
 public:
  Status claim_plan_generation(std::uint64_t generation);
  // Consumes the bundle; it is dropped on every error.
  Status publish_plan(MixResources resources, std::uint64_t start_frame, bool play);
  Status queue_command(std::uint64_t generation, const PlaybackCommand& command,
                       Instant now = std::chrono::steady_clock::now());
  // Drops on this thread every bundle the renderer has given back.
  void reclaim_returned_resources();
  std::uint64_t last_callback_frames() const;
  std::optional<StatusSnapshot> read_status() const;
  // Seconds of the timeline the player is at, or `fallback` while the renderer is not on
  // `generation` yet; at most `duration` (unless it is NaN).
  double position_seconds(std::uint64_t generation, double speed, std::uint32_t rate,
                          double fallback, double duration) const;
  std::uint64_t plan_generation() const;
  std::uint32_t sample_rate() const { return sample_rate_; }
  // The status record, shared with whoever reads the player's state from another thread.
  std::shared_ptr<const PlaybackStatus> status() const {
    return std::shared_ptr<const PlaybackStatus>(shared_, &shared_->status);
  }

 private:
  friend Result<std::pair<PlaybackEngine, class PlaybackRenderer>> playback_engine_new(
      std::uint32_t, std::uint64_t, std::uint64_t, double, double);
  PlaybackEngine(ResourcePool pool, std::shared_ptr<detail::EngineShared> shared,
                 std::uint32_t rate)
      : pool_(std::move(pool)), shared_(std::move(shared)), sample_rate_(rate) {}

  ResourcePool pool_;
  std::shared_ptr<detail::EngineShared> shared_;
  std::uint32_t sample_rate_;
};

// Consecutive output frames and the source frames they played.
struct PositionRun {
  std::uint64_t loop_iteration = 0;
  std::uint64_t first_output_frame = 0;
  std::uint64_t frames = 0;
  double source_position = 0.0;
  double rate = 1.0;
  std::uint64_t generation = 0;  // 0: never matches
  bool advancing = false;
};

class PositionHistory {
 public:
  explicit PositionHistory(std::size_t capacity) : runs_(capacity) {}
  void write(const PositionRun& run);
  void clear() { count_ = 0; }
  // Consumes the runs that ended before `frame`; the run holding it when of generation `e`.
  const PositionRun* find(std::uint64_t frame, std::uint64_t e);
  static std::uint64_t position_in(const PositionRun& run, std::uint64_t frame);

 private:
  std::vector<PositionRun> runs_;
  std::size_t oldest_ = 0;
  std::size_t count_ = 0;
};

struct BundleRef {
  std::uint64_t sequence = 0;
  std::uint32_t slot = 0;
};

class PlaybackRenderer {
 public:
  PlaybackRenderer(PlaybackRenderer&&) = default;

  // One device callback: fills `out` whole and returns the output-frame counter after it.
  // Never allocates, frees, locks or waits. `latency_frames` counts only when
  // `latency_known` (the device reported a latency of at most 2 s).
  std::uint64_t render_block(std::span<Frame> out, bool latency_known, std::uint64_t latency_frames,
                             Instant now);

  std::uint64_t capacity() const { return capacity_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  // Phase error, playing off, and the status published at `now` with nothing audible: what a
  // stopped output or a refused device buffer leaves. Real-time safe.
  void publish_failure(Instant now);

 private:
  friend Result<std::pair<PlaybackEngine, PlaybackRenderer>> playback_engine_new(std::uint32_t,
                                                                                 std::uint64_t,
                                                                                 std::uint64_t,
                                                                                 double, double);
  PlaybackRenderer(ResourceSlots slots, std::shared_ptr<detail::EngineShared> shared,
                   std::uint32_t rate, std::uint64_t capacity, Instant now);

  class Source final : public MixSource {
   public:
    explicit Source(PlaybackRenderer& renderer) : renderer_(&renderer) {}
    MixStatus render(std::uint64_t position, std::span<Frame> out) override;

   private:
    PlaybackRenderer* renderer_;
  };

  struct Audible {
    bool looked_up = false;
    std::uint64_t frame = 0;
    const PositionRun* run = nullptr;
  };

  void reset(std::uint64_t generation);
  void take_messages(Audible audible, PlaybackPhase previous, Instant now);
  void hand_over(const PlaybackMessage& message, Instant now);
  void apply_command(const PlaybackCommand& command, Instant queued_at, Audible audible,
                     PlaybackPhase previous);
  void stop_after_pause();
  void hold_position();
  void render_playing(std::span<Frame> out, std::uint64_t first, PlaybackPhase previous,
                      bool latency_known, std::uint64_t latency_frames, Instant now);
  // False while the sound at a fresh anchor's place is not decoded yet: the start waits for it,
  // silent, instead of starting behind the picture.
  bool align_start(std::uint64_t frames, bool latency_known, std::uint64_t latency_frames,
                   Instant now);
  void stop_playing();
  void wrap_loop();
  std::uint64_t end_limit() const;
  MixStatus render_mix_with_crossfade(std::uint64_t position, std::span<Frame> out);
  std::uint64_t fade_out_tail(std::uint64_t from, std::span<Frame> out);
  void release(std::optional<BundleRef>& bundle);
  void set_master(MixResources& bundle, bool ramp);
  void publish(Instant now, const PositionRun* audible);
  void write_run(std::uint64_t offset, std::uint64_t frames, double position, double rate,
                 std::uint64_t generation, bool advancing);

  std::optional<BundleRef> primary_;
  std::optional<BundleRef> outgoing_;
  bool loop_on_ = false;
  std::uint64_t loop_start_ = 0;
  std::uint64_t loop_end_ = 0;
  bool stop_on_ = false;
  std::uint64_t stop_frame_ = 0;
  bool latency_known_ = false;
  std::uint64_t last_latency_ = 0;
  PlaybackPhase phase_ = PlaybackPhase::preparing;
  StartOutcome start_outcome_ = StartOutcome::none;
  std::int64_t start_offset_ = 0;
  ResourceSlots slots_;
  Instant tempo_until_;
  double tempo_factor_ = 1.0;
  std::optional<std::pair<std::uint64_t, Instant>> anchor_;
  TempoCorrector tempo_;
  std::shared_ptr<detail::EngineShared> shared_;
  std::vector<Frame> scratch_;
  PositionHistory history_;
  OutputLimiter limiter_;
  std::uint64_t generation_ = 0;
  std::uint64_t position_ = 0;
  std::uint64_t duration_ = 0;
  std::uint64_t capacity_;
  std::uint64_t output_frames_ = 0;
  std::uint64_t underruns_ = 0;
  std::uint64_t loop_iteration_ = 0;
  std::uint64_t pad_ = 0;
  std::uint32_t crossfade_left_ = 0;
  std::uint32_t crossfade_length_;
  std::uint32_t sample_rate_;
  float gain_ = 1.0f;
  std::uint32_t fade_in_left_ = 0;
  std::uint32_t fade_in_length_ = 0;
  std::uint32_t fade_out_length_ = 0;
  bool playing_ = false;
  bool ready_ = false;
  bool continuous_ = false;
  std::uint64_t audible_frame_ = no_audible_frame;  // of the status being published
};

// Frames of a fade of `seconds`: 0 when not a finite positive number, else at least 1.
std::uint32_t fade_length(double seconds, std::uint32_t rate);

Result<std::pair<PlaybackEngine, PlaybackRenderer>> playback_engine_new(std::uint32_t sample_rate,
                                                                        std::uint64_t capacity,
                                                                        std::uint64_t pool_budget,
                                                                        double fade_in_seconds,
                                                                        double fade_out_seconds);

inline constexpr std::uint64_t max_engine_capacity = 16'384;

}  // namespace velmiran::audio
