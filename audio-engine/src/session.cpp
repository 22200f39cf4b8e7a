/*
 * Runs one playback session on its own thread and gives callers a blocking handle to it. The
 * handle puts a request and a promise on a queue and waits; the thread applies the request,
 * updates the shared record, then answers. Between requests the thread fills streams, publishes
 * mixes to the engine and rebuilds the output when its health calls for it. A generation number
 * ties plans, commands and status together, so what belongs to an earlier position can be told
 * apart. Where both locks are needed, the shared record's is taken before the output record's.
 */
#include "audio_engine/session.hpp"

#include <cmath>

#include "audio_engine/output_stream.hpp"
#include "audio_engine/streaming.hpp"

namespace velmiran::audio {
namespace {

AudioError interrupted_error() {
  return decode_failed_error("Le moteur audio a été interrompu.");
}

constexpr std::uint64_t session_block_frames = 16'384;
// Caps how many messages one turn takes, so a steady flow of requests cannot keep upkeep from
// running.
constexpr std::size_t messages_per_turn = 32;
constexpr auto fill_timeout = std::chrono::milliseconds(1);
constexpr auto idle_wait = std::chrono::milliseconds(5);

AudioError player_stopped() {
  return decode_failed_error("Le lecteur est arrêté.");
}
AudioError position_refused() {
  return decode_failed_error("Position ou vitesse invalide.");
}
AudioError player_unavailable() {
  return decode_failed_error("Lecteur indisponible.");
}

// A player's whole output: its plan, PCM streams, engine (control half) and open stream with the
// renderer inside.
struct PlayerOutput {
  OutputSelection selection;  // with the pinned rate
  PlanStreams streams;
  std::optional<PlaybackEngine> engine;
  // Declared last and so destroyed first: the stream, with the renderer inside, goes before the
  // engine and the PCM streams.
  OutputStream stream;
};

// One attempt at a player's output at `rate`.
Result<PlayerOutput> open_player_pipeline(const OutputHosts& hosts, OutputSelection selection,
                                          std::uint32_t rate, const PlaybackSpec& playback,
                                          std::uint64_t generation, double speed,
                                          const SessionTuning& tuning) {
  selection.sample_rate = rate;
  auto plan = build_playback_plan(playback, generation, rate, speed);
  if (!plan) return plan.error();
  auto streams = prepare_plan_streams(*plan, playback.media, speed, session_block_frames);
  if (!streams) return streams.error();
  auto made = playback_engine_new(rate, max_engine_capacity, 3 * streams->budget_bytes,
                                  tuning.fade_in, tuning.fade_out);
  if (!made) return made.error();
  auto& [engine, renderer] = *made;
  // Claimed while the renderer is still local, before an open stream could start calling it.
  if (auto claimed = engine.claim_plan_generation(generation); !claimed) return claimed.error();
  auto stream = open_output_stream(hosts, selection, std::move(renderer));
  if (!stream) return stream.error();
  return PlayerOutput{selection, std::move(*streams), std::move(engine), std::move(*stream)};
}

// The same, retried for 1 s (the stop flag ends the retries), at the requested rate or the
// device's current default.
Result<PlayerOutput> open_player_output(const OutputHosts& hosts, const OutputSelection& selection,
                                        std::optional<std::uint32_t> requested_rate,
                                        const PlaybackSpec& playback, std::uint64_t generation,
                                        double speed, const SessionTuning& tuning,
                                        const std::atomic<bool>& stop) {
  return open_with_retry<PlayerOutput>(
      [&]() -> Result<PlayerOutput> {
        std::uint32_t rate = 0;
        // Decided anew on each attempt. Without a requested rate the device is queried every time,
        // so a default that changes between retries is picked up.
        if (requested_rate) {
          rate = *requested_rate;
        } else {
          auto capabilities = query_output_capabilities(hosts, selection);
          if (!capabilities) return capabilities.error();
          rate = capabilities->default_rate;
        }
        return open_player_pipeline(hosts, selection, rate, playback, generation, speed, tuning);
      },
      &stop);
}

// The session thread's own state and work; nothing here is shared but the records the handle
// reads under their locks.
class SessionThread {
 public:
  SessionThread(SessionOptions options, std::shared_ptr<SessionQueue> queue,
                std::promise<Result<std::shared_ptr<OutputState>>> start,
                std::shared_ptr<std::atomic<bool>> interrupt,
                std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<SessionShared> shared,
                std::shared_ptr<PollStamp> poll)
      : options_(std::move(options)),
        queue_(std::move(queue)),
        start_(std::move(start)),
        interrupt_(std::move(interrupt)),
        stop_(std::move(stop)),
        shared_(std::move(shared)),
        poll_(std::move(poll)) {}
  // A body that never ran (its thread could not start) still gives its lease back.
  ~SessionThread() { release_lease(); }
  SessionThread(const SessionThread&) = delete;
  SessionThread& operator=(const SessionThread&) = delete;

  // Runs the session; a body that unwinds ends it as interrupted rather than ending the process.
  void run_guarded() {
    // A normal return from run has already gone through common_end, so the code below is reached
    // only after an exception.
    try {
      return run();
    } catch (const std::exception&) {
    }
    // Recording the failure can itself throw. That is swallowed so common_end still raises the
    // stop flag and closes the queue.
    try {
      fail(interrupted_error());
    } catch (const std::exception&) {
    }
    common_end();
  }

 private:
  void run() {
    name_current_thread("native-video-probe");
    auto failed = open();
    while (!failed) {
      // Cleared before stop_ is read, while shutdown sets stop_ before interrupt_. If this store
      // wipes out shutdown's interrupt, stop_ is already true and the next line sees it; the
      // reverse order could lose the wake-up.
      interrupt_->store(false);
      if (stop_->load()) {
        end_normally();
        break;
      }
      failed = turn();
    }
    if (failed) fail(*failed);
    common_end();
  }

  using Outcome = std::optional<AudioError>;  // an error that ends the session

  std::uint64_t to_frame(double seconds) const {
    // Converts project seconds to output frames at the current speed. At 48,000 Hz and speed 2,
    // second 10 is frame 240,000. The result goes stale when either the rate or the speed changes.
    return round_to_frames(seconds * sample_rate_ / speed_);
  }

  Outcome open() {
    auto capabilities = query_output_capabilities(*options_.hosts, options_.selection);
    if (!capabilities) return capabilities.error();
    // Kept apart from selection_, which install fills with the rate actually used. rebuild needs
    // the original wish, where empty means following the device's default.
    requested_rate_ = options_.selection.sample_rate;
    const auto rate = requested_rate_.value_or(capabilities->default_rate);
    // Generation 1 and speed 1.0 must match the initial values of generation_ and speed_, since
    // those are what later commands are tagged and converted with.
    auto opened = open_player_pipeline(*options_.hosts, options_.selection, rate, options_.playback,
                                       1, 1.0, options_.tuning);
    if (!opened) return opened.error();
    install(std::move(*opened));
    // Filled without a lock because no other thread has the record until the promise below is set.
    record_ = std::make_shared<OutputState>();
    record_->effective = output_->effective();
    record_->status = engine_->status();
    record_->health = output_->health();
    // `open_session` waits for this answer: its opener cannot be gone.
    start_.set_value(record_);
    // Keeps fail from answering the same promise a second time.
    answered_ = true;
    return std::nullopt;
  }

  // Changes sample_rate_, so frame positions for the new output have to be computed after this
  // call.
  void install(PlayerOutput opened) {
    selection_ = opened.selection;
    sample_rate_ = *selection_.sample_rate;
    streams_.emplace(std::move(opened.streams));
    engine_.reset();
    engine_.emplace(std::move(*opened.engine));
    output_ = std::move(opened.stream);
  }

  Outcome turn() {
    if (auto failed = watchdog()) return failed;
    for (std::size_t taken = 0; taken < messages_per_turn; ++taken) {
      // pending_ may hold a message received by the idle wait of the previous turn. It is handled
      // before the queue is read again, which keeps messages in order.
      if (!pending_) {
        if (queue_->pop_for(pending_, std::chrono::nanoseconds(0)) != SessionQueue::Pop::item) {
          break;
        }
      }
      auto message = std::move(*pending_);
      pending_.reset();
      answer(message, apply(message));
    }
    auto busy = upkeep();
    if (!busy) return busy.error();
    // Waiting on the queue doubles as the idle sleep: a message that arrives ends the wait and
    // stays in pending_ for the next turn. A busy turn skips the wait. On a closed queue the
    // explicit sleep keeps the loop from spinning.
    if (!*busy && queue_->pop_for(pending_, idle_wait) == SessionQueue::Pop::closed) {
      std::this_thread::sleep_for(idle_wait);
    }
    return std::nullopt;
  }

  void answer(SessionMessage& message, Result<std::uint64_t> result) {
    {
      // The shared record is updated before the promise is set, so a caller that has its answer
      // finds the new generation and speed in its next snapshot. Failed messages go through here
      // as well, because a failed restart may already have advanced the generation.
      std::lock_guard lock(shared_->mutex);
      shared_->generation = generation_;
      shared_->speed = speed_;
      shared_->start_offset = start_offset_;
      shared_->wants_play = wants_play_;
    }
    message.reply.set_value(std::move(result));
  }

  // Fetched through the output each time, since a rebuild replaces the health record and a kept
  // reference would point at the old one.
  CompletionRequest& completion() { return output_->health()->completion; }

  void set_wants_play(bool value) {
    // A stop is published at once because the watchdog and watch_status also call this outside a
    // message, where no answer follows to publish it.
    if (!value) {
      std::lock_guard lock(shared_->mutex);
      shared_->wants_play = false;
    }
    completion().playing.store(value);
    wants_play_ = value;
  }

  // ---- messages -----------------------------------------------------------------------------

  Result<std::uint64_t> apply(SessionMessage& message) {
    // The reply carries the generation as it stands after the change. Callers need it to tag later
    // picture and tempo commands, which are refused for any other generation.
    Status applied = std::visit(
        [&](auto& payload) { return apply_payload(payload, message.sent_at); }, message.payload);
    if (!applied) return applied.error();
    return generation_;
  }

  Status queue(const PlaybackCommand& command, SteadyInstant at = SteadyClock::now()) {
    return engine_->queue_command(generation_, command, at);
  }

  Status apply_payload(const SessionCommand& c, SteadyInstant sent_at) {
    using Kind = SessionCommand::Kind;
    const double duration = options_.playback.duration_seconds;
    // Both ends are allowed. NaN and infinity fail, and a NaN duration lets no position through.
    const auto within = [&](double s) { return std::isfinite(s) && s >= 0.0 && s <= duration; };
    switch (c.kind) {
      case Kind::play: {
        cancel_completion_sound(*output_->health());
        // Raised before the command is queued. The shared wants_play changes only in answer, so
        // until then this flag is what makes request_completion_sound decline.
        completion().playing.store(true);
        auto queued = queue(PlaybackCommand::play());
        if (queued) wants_play_ = true;
        return queued;
      }
      case Kind::pause: {
        auto queued = queue(PlaybackCommand::pause());
        // The wish to play is dropped only once the engine has accepted the pause, so a refused
        // command leaves the state as it was.
        if (queued) set_wants_play(false);
        return queued;
      }
      case Kind::seek:
        if (!within(c.seconds)) return position_refused();
        return restart(c.seconds, false);
      case Kind::rate: {
        const double product = c.speed * sample_rate_;
        // Speed times sample rate must be a whole number within 1e-6: at 48,000 Hz, 1.25 gives
        // 60,000 and passes, while 0.333 at 44,100 Hz gives 14,685.3 and is refused. The negated
        // tests also refuse NaN.
        if (!(c.speed >= 0.05 && c.speed <= 4.0) ||
            !(std::fabs(product - std::round(product)) <= 1e-6)) {
          return position_refused();
        }
        // Read before speed_ changes, because the engine's frames still count at the old speed.
        const double p = position_seconds();
        speed_ = c.speed;
        return restart(p, false);
      }
      case Kind::video_ready:
        if (c.generation != generation_) return stale_picture();
        return queue(PlaybackCommand::video_ready(c.ready));
      case Kind::video_anchor: {
        if (c.generation != generation_) return stale_picture();
        // The age is relative to the moment of sending: 0.1 places the picture 100 ms before it, a
        // negative age places it ahead. An anchor outside these limits is not an error; the
        // picture is then reported as merely ready.
        if (within(c.seconds) && c.age >= -max_anchor_lead_seconds && c.age <= 0.25) {
          const auto at = sent_at - std::chrono::duration_cast<SteadyClock::duration>(
                                        std::chrono::duration<double>(c.age));
          return queue(PlaybackCommand::video_anchor(to_frame(c.seconds), at));
        }
        return queue(PlaybackCommand::video_ready(true));
      }
      case Kind::sync_tempo:
        if (c.generation != generation_) {
          return AudioError{AudioErrorCode::stale_generation, "Correction audio périmée."};
        }
        // A correction that waited more than 250 ms in the queue is dropped and still reported as
        // success, since it describes a drift that has moved on.
        if (SteadyClock::now() - sent_at > std::chrono::milliseconds(250)) return success();
        return queue(PlaybackCommand::sync_tempo(c.factor), sent_at);
      case Kind::loop:
        if (c.range) {
          const auto [start, end] = *c.range;
          // The last test compares frames, because distinct times can land on the same one: 0 to
          // 0.000001 s is 0.048 of a frame at 48,000 Hz, which would make an empty loop.
          if (!(std::isfinite(start) && start >= 0.0 && std::isfinite(end) && start < end &&
                end <= duration && to_frame(start) < to_frame(end))) {
            return decode_failed_error("Boucle invalide.");
          }
        }
        // Stored in seconds and only marked dirty. hand_over converts and queues it, so the loop
        // survives changes of speed, rate and generation. An empty range clears it.
        loop_range_ = c.range;
        loop_dirty_ = true;
        return success();
      case Kind::gain: {
        if (!(std::isfinite(c.gain) && c.gain >= 0.0f && c.gain <= 1.0f)) {
          return decode_failed_error("Volume invalide.");
        }
        auto queued = queue(PlaybackCommand::set_gain(c.gain));
        // Remembered so that rebuild can give the same gain to a fresh engine.
        if (queued) gain_ = c.gain;
        return queued;
      }
      case Kind::stop_at:
        if (c.stop_seconds && !within(*c.stop_seconds)) {
          return decode_failed_error("Fin de lecture invalide.");
        }
        // Follows the same path as the loop: kept in seconds, sent later by hand_over, and cleared
        // by an empty value.
        stop_at_ = c.stop_seconds;
        stop_at_dirty_ = true;
        return success();
    }
    return success();
  }

  static AudioError stale_picture() {
    return {AudioErrorCode::stale_generation, "Cette image appartient à une lecture précédente."};
  }

  double position_seconds() const {
    // The result rests on the current generation, speed, rate and start offset together, so
    // callers read it before changing any of them.
    return engine_->position_seconds(generation_, speed_, sample_rate_, start_offset_,
                                     options_.playback.duration_seconds);
  }

  // A new generation from position p; `kept` streams hand their decoders and blocks over.
  Status restart(double p, bool keep_old) {
    // Advances before the steps that can fail, so a failed restart does not return to the old
    // number.
    ++generation_;
    if (auto claimed = engine_->claim_plan_generation(generation_); !claimed) return claimed;
    std::optional<PlanStreams> old;
    if (keep_old) old = std::move(streams_);
    // Needed even after the move above, since a moved-from optional still counts as holding a
    // value. From here on, a failure leaves streams_ empty and the next upkeep ends the session.
    streams_.reset();
    auto plan = build_playback_plan(options_.playback, generation_, sample_rate_, speed_);
    if (!plan) return plan.error();
    auto prepared =
        prepare_plan_streams(*plan, options_.playback.media, speed_, session_block_frames);
    if (!prepared) return prepared.error();
    if (old) transfer_streams(*prepared, std::move(*old));
    streams_.emplace(std::move(*prepared));
    start_offset_ = p;
    fill_from_ = to_frame(p);
    fill_pending_ = true;
    // Holds back hand_over until a plan of this generation is published. The loop and stop point
    // are marked dirty because they have to be queued again under the new number.
    awaiting_publish_ = true;
    loop_dirty_ = true;
    stop_at_dirty_ = true;
    return success();
  }

  std::optional<std::pair<std::uint64_t, std::uint64_t>> loop_frames() const {
    if (!loop_range_) return std::nullopt;
    // Recomputed on each call from the stored seconds. A loop from 1 s to 3 s at 48,000 Hz and
    // speed 2 covers frames 24,000 to 72,000.
    return std::pair{to_frame(loop_range_->first), to_frame(loop_range_->second)};
  }

  // The renderer's status when it plays the current generation.
  std::optional<StatusSnapshot> current_status() const {
    auto status = engine_->read_status();
    // A position from another generation, or from one still preparing, says nothing about the
    // current plan, so callers get no status and fall back on start_offset_ or do nothing.
    if (status && status->generation == generation_ && status->phase != PlaybackPhase::preparing) {
      return status;
    }
    return std::nullopt;
  }

  Status apply_payload(PlaybackSpec& playback, SteadyInstant) {
    // The duration is fixed for the life of a session: the handle keeps its own copy and clamps
    // positions to it.
    if (playback.duration_seconds != options_.playback.duration_seconds) {
      return decode_failed_error("La durée du projet a changé. Rouvrez le lecteur.");
    }
    const auto end = to_frame(options_.playback.duration_seconds);
    const auto status = engine_->read_status();
    // The plan can be swapped in place only while the engine is playing the current generation,
    // short of the end and with its first publish done. In any other state the new plan starts a
    // new generation.
    const bool restart_needed = !status || awaiting_publish_ ||
                                status->phase != PlaybackPhase::playing ||
                                status->generation != generation_ || status->position >= end;
    // Plan and streams are built before anything is changed, so a bad plan leaves the session as
    // it was. When a restart is needed this is only a trial, and restart builds them again.
    auto plan = build_playback_plan(playback, restart_needed ? generation_ + 1 : generation_,
                                    sample_rate_, speed_);
    if (!plan) return plan.error();
    auto prepared = prepare_plan_streams(*plan, playback.media, speed_, session_block_frames);
    if (!prepared) return prepared.error();
    if (restart_needed) {
      // Stored before the restart, which reads the playback from options_.
      options_.playback = std::move(playback);
      const double p = position_seconds();
      if (!(std::isfinite(p) && p >= 0.0 && p <= options_.playback.duration_seconds)) {
        return position_refused();
      }
      return restart(p, true);
    }
    if (!streams_) return player_unavailable();
    // Worked out from the old streams, so it must come before they are transferred.
    fill_from_ = refill_start(*streams_, status->position);
    transfer_streams(*prepared, std::move(*streams_));
    // A dirty loop is left to hand_over, which sets it on the streams once the engine has accepted
    // it.
    if (!loop_dirty_) set_stream_loop(*prepared, loop_frames());
    streams_.emplace(std::move(*prepared));
    options_.playback = std::move(playback);
    // The generation and awaiting_publish_ stay as they are, so commands remain valid while
    // stream_step prepares the replacement mix.
    fill_pending_ = true;
    return success();
  }

  Status apply_payload(EnvelopeUpdate& update, SteadyInstant) {
    auto& sources = options_.playback.sources;
    // Stops at the first source with a matching id, and stays empty if the playback has no source
    // list.
    std::optional<std::size_t> index;
    for (std::size_t i = 0; sources && i < sources->size() && !index; ++i) {
      if ((*sources)[i].id == update.source_id) index = i;
    }
    if (!index) return decode_failed_error("Source audio inconnue.");
    Envelope frames;
    if (update.envelope) {
      auto converted = envelope_to_frames(*update.envelope, sample_rate_, speed_);
      if (!converted) return converted.error();
      frames = std::move(*converted);
    }
    if (!streams_) return player_unavailable();
    // The index found in the stored playback also addresses the streams, so both must list sources
    // in the same order. The stored copy changes only after the streams accept the envelope, and
    // later restarts build from it.
    if (auto updated = update_source_envelope(*streams_, *index, std::move(frames)); !updated) {
      return updated;
    }
    (*sources)[*index].envelope = std::move(update.envelope);
    const auto end = to_frame(options_.playback.duration_seconds);
    const auto status = current_status();
    const auto change = status ? status->position : to_frame(start_offset_);
    // Nothing is left to refill at or past the end. Otherwise the fill goes back to cover frames
    // made with the old envelope, unless one is already pending, which keeps its own start.
    if (change < end) {
      const auto from = refill_start(*streams_, change);
      if (!fill_pending_) fill_from_ = from;
      fill_pending_ = true;
    }
    return success();
  }

  // ---- upkeep -------------------------------------------------------------------------------

  Outcome watchdog() {
    // Pauses playback when nobody has called snapshot for longer than the poll timeout, since that
    // call is what refreshes the stamp.
    SteadyClock::duration elapsed;
    {
      std::lock_guard lock(poll_->mutex);
      elapsed = SteadyClock::now() - poll_->polled_at;
    }
    if (elapsed <= options_.tuning.poll_timeout) {
      watchdog_fired_ = false;
      return std::nullopt;
    }
    // Lets the watchdog act once per silent period, until a new poll re-arms it. The latch is set
    // even when nothing is meant to play.
    const bool fired = std::exchange(watchdog_fired_, true);
    if (fired || !wants_play_) return std::nullopt;
    auto paused = queue(PlaybackCommand::pause());
    if (paused) {
      set_wants_play(false);
    } else if (paused.error().code == AudioErrorCode::device_busy) {
      // The engine had no room for the pause, so the latch is lifted and the next turn tries
      // again.
      watchdog_fired_ = false;
    } else {
      return paused.error();
    }
    return std::nullopt;
  }

  // Whether the turn was busy, or the error that ends the session.
  Result<bool> upkeep() {
    // The order matters: returned bundles are collected first to make room for a publish, a
    // rebuild comes before the streams are used because it replaces them, and hand_over comes last
    // because it depends on the publish.
    engine_->reclaim_returned_resources();
    if (const auto cause = rebuild_cause(*output_->health()); cause != 0) {
      if (auto failed = rebuild(cause)) return *failed;
    }
    if (!streams_) return decode_failed_error("Préparation interrompue.");
    if (auto failed = watch_status()) return *failed;
    auto busy = stream_step();
    if (!busy) return busy.error();
    if (auto failed = hand_over()) return *failed;
    return *busy;
  }

  Outcome rebuild(std::uint8_t cause) {
    if (auto allowed = check_stream_rebuild(rebuild_history_, cause, selection_); !allowed) {
      return allowed.error();
    }
    // Read while the old engine is still here; install replaces it and the rate this conversion
    // needs.
    const double p = position_seconds();
    const auto old_health = output_->health();
    // The old stream is closed before a new one is opened, so the two never hold the device
    // together.
    output_.reset();
    streams_.reset();
    OutputSelection asked = selection_;
    // Restores the caller's wish in place of the pinned rate, so a session without a requested
    // rate can move to the device's new default.
    asked.sample_rate = requested_rate_;
    auto opened = open_player_output(*options_.hosts, asked, requested_rate_, options_.playback,
                                     generation_ + 1, speed_, options_.tuning, *stop_);
    if (!opened) return opened.error();
    const auto from = sample_rate_;
    install(std::move(*opened));
    // Advanced only now that the output is open with this same number already claimed in its
    // engine.
    ++generation_;
    start_offset_ = p;
    // Computed after install because the rate may differ: at speed 1, second 2 is frame 88,200 at
    // 44,100 Hz but 96,000 at 48,000 Hz.
    fill_from_ = to_frame(p);
    // The new engine starts without the session's settings, so the gain is sent again. The wish to
    // play needs no command, as it goes along with the next publish_plan.
    if (auto gained = queue(PlaybackCommand::set_gain(gain_)); !gained) return gained.error();
    completion().playing.store(wants_play_);
    {
      // Both records change under both locks, so snapshot cannot pair the new generation with the
      // old output's status or rate.
      std::lock_guard shared_lock(shared_->mutex);
      shared_->generation = generation_;
      shared_->start_offset = start_offset_;
      ++shared_->incident_count;
      // The oldest incident is dropped when the list is full while the count keeps rising, which
      // lets incidents_since tell how many are gone.
      if (shared_->incidents.size() == kept_incidents) shared_->incidents.pop_front();
      shared_->incidents.push_back({from, sample_rate_, cause});
      std::lock_guard output_lock(record_->mutex);
      // Copied under the output lock that set_recording_active also takes, so a change of the flag
      // cannot land on the old health record and be lost.
      completion().recording.store(old_health->completion.recording.load());
      record_->effective = output_->effective();
      record_->status = engine_->status();
      record_->health = output_->health();
    }
    fill_pending_ = true;
    awaiting_publish_ = true;
    loop_dirty_ = true;
    stop_at_dirty_ = true;
    return std::nullopt;
  }

  Outcome watch_status() {
    const auto status = current_status();
    if (!status) return std::nullopt;
    bool stopped = status->phase == PlaybackPhase::ended;
    // A pause counts as a stop only at or past the stop point. Reaching it, or the end of
    // playback, withdraws the wish to play.
    if (status->phase == PlaybackPhase::paused && stop_at_) {
      stopped = status->position >= to_frame(*stop_at_);
    }
    // An error that has a rebuild cause is left for the next turn's rebuild; one without a cause
    // ends the session.
    if (status->phase == PlaybackPhase::error && rebuild_cause(*output_->health()) == 0) {
      return decode_failed_error("Le pilote a refusé le rendu audio.");
    }
    if (stopped) set_wants_play(false);
    return std::nullopt;
  }

  Result<bool> stream_step() {
    const auto end = to_frame(options_.playback.duration_seconds);
    const auto status = current_status();
    // A pending fill keeps its own start. Otherwise one begins at the playing position when the
    // streams run low, and with neither the turn is idle.
    if (status && status->position < end && needs_refill(*streams_, status->position)) {
      if (!fill_pending_) fill_from_ = status->position;
    } else if (!fill_pending_) {
      return false;
    }
    // No limit normally. Before the first publish a tuned read-ahead shortens the window so
    // playback can start sooner: 0.5 s at 48,000 Hz plus a 512-frame callback is 24,512 frames.
    // Until a callback size is known, the block size stands in for it.
    std::uint64_t span = u64_max;
    if (awaiting_publish_ && options_.tuning.start_read_ahead) {
      const auto callback = engine_->last_callback_frames();
      span = saturating_add(round_to_frames(*options_.tuning.start_read_ahead * sample_rate_),
                            callback != 0 ? callback : session_block_frames);
    }
    auto outcome = fill_stream_window(*streams_, fill_from_, span, fill_timeout, *interrupt_,
                                      options_.ffmpeg, options_.decoded_sounds.get());
    // Set before the outcome is examined, so each early return below leaves the fill to be
    // resumed.
    fill_pending_ = true;
    if (auto* error = std::get_if<AudioError>(&outcome)) {
      // Not a failure for the session: the turn ends as idle and the fill stays pending.
      if (error->code == AudioErrorCode::stale_generation) return false;
      return *error;
    }
    if (std::holds_alternative<FillPending>(outcome)) return true;
    auto published =
        engine_->publish_plan(std::move(std::get<MixResources>(outcome)), fill_from_, wants_play_);
    if (!published) {
      // The engine cannot take the mix yet. Returning false brings in the idle wait, and the
      // pending fill produces a mix again on a later turn.
      if (published.error().code == AudioErrorCode::device_busy) return false;
      return published.error();
    }
    // An incomplete window is published all the same, so playback can run on it while later turns
    // keep filling and publish again.
    fill_pending_ = !streams_->complete;
    awaiting_publish_ = false;
    return true;
  }

  Outcome hand_over() {
    if (awaiting_publish_) return std::nullopt;
    // A busy engine leaves the dirty flag up for another try next turn; any other error ends the
    // session.
    const auto tolerate = [](Status& queued, bool& dirty) -> Outcome {
      if (queued) {
        dirty = false;
        return std::nullopt;
      }
      if (queued.error().code == AudioErrorCode::device_busy) return std::nullopt;
      return queued.error();
    };
    if (loop_dirty_) {
      const auto range = loop_frames();
      auto queued = queue(PlaybackCommand::loop(range));
      // Done only once the engine has accepted the loop, so the streams do not read ahead for a
      // range the engine is not playing.
      if (queued) set_stream_loop(*streams_, range);
      if (auto failed = tolerate(queued, loop_dirty_)) return failed;
    }
    if (stop_at_dirty_) {
      auto queued = queue(PlaybackCommand::stop_at(
          stop_at_ ? std::optional<std::uint64_t>(to_frame(*stop_at_)) : std::nullopt));
      if (auto failed = tolerate(queued, stop_at_dirty_)) return failed;
    }
    return std::nullopt;
  }

  // ---- ends ---------------------------------------------------------------------------------

  void end_normally() {
    // The stream goes first, taking the renderer with it, so bundles handed back by then can be
    // collected before the engine is destroyed.
    output_.reset();
    if (engine_) engine_->reclaim_returned_resources();
    release();
  }

  void release() {
    output_.reset();
    // Dropping an unanswered message breaks its promise. The sender waiting in send then gets a
    // future_error and reports the failure or a stopped player.
    pending_.reset();
    record_.reset();
    engine_.reset();
    streams_.reset();
  }

  void fail(const AudioError& error) {
    release();
    {
      std::lock_guard lock(shared_->mutex);
      // The first failure is kept, so one reported by the relay is not replaced by what follows
      // from it.
      if (!shared_->failure) shared_->failure = error;
    }
    // The session failed before it opened, so open_session is still waiting and gets the error as
    // its answer.
    if (!answered_) {
      try {
        start_.set_value(error);
      } catch (const std::future_error&) {
      }
    }
  }

  void common_end() {
    // Raised before the queue closes, so a send whose push is then refused reports a stopped
    // player and not a busy one.
    stop_->store(true);
    queue_->close_consumer();
    release_lease();
  }

  // Tells the controller, once, that this player is no longer active.
  void release_lease() {
    if (!options_.controller || lease_released_) return;
    // Set before the call, so the destructor does not repeat it after common_end, even if the call
    // throws.
    lease_released_ = true;
    (void)options_.controller->playback_active(options_.kind, false);
  }

  SessionOptions options_;
  std::shared_ptr<SessionQueue> queue_;
  std::promise<Result<std::shared_ptr<OutputState>>> start_;
  bool answered_ = false;
  bool lease_released_ = false;
  std::shared_ptr<std::atomic<bool>> interrupt_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<SessionShared> shared_;
  std::shared_ptr<PollStamp> poll_;

  OutputSelection selection_;
  std::optional<std::uint32_t> requested_rate_;
  std::uint64_t generation_ = 1;
  double speed_ = 1.0;
  std::uint32_t sample_rate_ = 0;
  float gain_ = 1.0f;
  double start_offset_ = 0.0;
  bool wants_play_ = false;
  std::optional<std::pair<double, double>> loop_range_;
  std::optional<double> stop_at_;
  bool loop_dirty_ = false;
  bool stop_at_dirty_ = false;
  // True from the start, with awaiting_publish_, so the first turn fills from frame 0 without
  // waiting for a message.
  bool fill_pending_ = true;
  std::uint64_t fill_from_ = 0;
  bool awaiting_publish_ = true;
  bool watchdog_fired_ = false;
  std::optional<SessionMessage> pending_;
  std::vector<SteadyInstant> rebuild_history_;
  std::optional<PlaybackEngine> engine_;
  std::optional<PlanStreams> streams_;
  // Declared after the engine and the streams, so it is destroyed before them, as in release.
  OutputStream output_;
  // Shared with the handle, which keeps its own pointer. A rebuild therefore changes the contents
  // and never swaps the record itself.
  std::shared_ptr<OutputState> record_;
};

}  // namespace

Result<EnvelopeUpdate> validate_envelope_update(const ProjectEnvelope& update,
                                                std::string_view session_project_id) {
  if (update.project_id != session_project_id) return plan_other_project_error();
  // The null envelope stays when the update has none, and apply_payload then gives the source an
  // empty one.
  EnvelopeUpdate validated{update.source_id, nullptr};
  if (update.envelope) {
    auto envelope = validate_envelope(*update.envelope);
    if (!envelope) return envelope.error();
    validated.envelope = std::move(*envelope);
  }
  return validated;
}

// ---- handle ---------------------------------------------------------------------------------

AudioSession::AudioSession(Key, double duration, double fps) : duration_(duration), fps_(fps) {}

AudioSession::~AudioSession() {
  // Joins the thread, so destroying the last handle waits until the session has ended.
  shutdown();
}

Result<std::uint64_t> AudioSession::send(SessionPayload payload) {
  const auto* command = std::get_if<SessionCommand>(&payload);
  const bool cuts = command && (command->kind == SessionCommand::Kind::seek ||
                                command->kind == SessionCommand::Kind::rate);
  // Raised before the push so that a fill in progress gives way to the seek or speed change.
  if (cuts) interrupt_->store(true);
  SessionMessage message{std::move(payload), SteadyClock::now(), {}};
  auto answer = message.reply.get_future();
  auto& queue = *sender_->queue;
  if (!queue.try_push(message)) {
    // A refused push has three readings, checked from the most specific: a stored failure, a
    // stopped player, or a full queue that may accept a later try.
    if (auto stored = failure()) return *stored;
    return stop_->load() ? player_stopped()
                         : AudioError{AudioErrorCode::device_busy, "Le lecteur est occupé."};
  }
  // Raised a second time because the thread clears the flag at the start of each turn, possibly
  // after the first store but before the message was in the queue.
  if (cuts) interrupt_->store(true);
  try {
    // Blocks until the thread answers. A thread that ends first destroys the promise, which
    // arrives here as a future_error.
    return answer.get();
  } catch (const std::future_error&) {
    if (auto stored = failure()) return *stored;
    return player_stopped();
  }
}

Result<std::uint64_t> AudioSession::send_command(const SessionCommand& command) {
  return send(command);
}

Result<std::uint64_t> AudioSession::send_plan(PlaybackSpec playback) {
  return send(std::move(playback));
}

Result<std::uint64_t> AudioSession::send_envelope(std::string source_id, TimedEnvelope envelope) {
  return send(EnvelopeUpdate{std::move(source_id), std::move(envelope)});
}

void AudioSession::request_completion_sound() {
  std::lock_guard shared_lock(shared_->mutex);
  if (stop_->load() || shared_->failure || shared_->wants_play) return;
  std::lock_guard output_lock(output_->mutex);
  auto& request = output_->health->completion;
  // playing is checked besides wants_play, because the thread raises it earlier, before a play
  // command is queued.
  if (!request.recording.load() && !request.playing.load()) request.requested.store(true);
}

void AudioSession::set_recording_active(bool active) {
  // The lock keeps a rebuild from replacing the health record between the cancel and the store.
  std::lock_guard lock(output_->mutex);
  if (active) cancel_completion_sound(*output_->health);
  output_->health->completion.recording.store(active);
}

void AudioSession::report_relay_failure(AudioError error) {
  {
    std::lock_guard lock(shared_->mutex);
    // Overwrites an earlier failure, unlike fail. The thread is told to stop but not joined here;
    // that is left to shutdown.
    shared_->failure = std::move(error);
    shared_->wants_play = false;
  }
  stop_->store(true);
  interrupt_->store(true);
}

std::optional<AudioError> AudioSession::failure() {
  std::lock_guard lock(shared_->mutex);
  return shared_->failure;
}

bool AudioSession::has_failed() {
  return failure().has_value();
}

std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> AudioSession::since_last_poll() {
  std::lock_guard lock(poll_->mutex);
  // The wall clock can be set back, which would give a negative age, so that value is clamped to
  // zero. The steady one cannot run backwards.
  const auto wall = std::chrono::system_clock::now() - poll_->polled_wall;
  return {SteadyClock::now() - poll_->polled_at,
          std::max(std::chrono::nanoseconds(0),
                   std::chrono::duration_cast<std::chrono::nanoseconds>(wall))};
}

std::pair<std::uint64_t, std::vector<StreamRebuildIncident>> AudioSession::incidents_since(
    std::uint64_t cursor) {
  std::lock_guard lock(shared_->mutex);
  const std::uint64_t n = shared_->incidents.size();
  const std::uint64_t c = shared_->incident_count;
  // The cursor is the count returned by an earlier call. With 10 incidents counted and 4 kept,
  // cursor 8 skips 2 and returns the last 2, cursor 3 returns all 4 because the older ones are
  // gone, and 10 or more returns none.
  const std::uint64_t skip = cursor < c - n ? 0 : std::min(cursor - (c - n), n);
  return {
      c,
      {shared_->incidents.begin() + static_cast<std::ptrdiff_t>(skip), shared_->incidents.end()}};
}

PlaybackSnapshot AudioSession::snapshot() {
  {
    std::lock_guard lock(poll_->mutex);
    // Feeds the watchdog, so a client has to call this regularly or its playback is paused. The
    // poll lock is released before the other two are taken.
    poll_->polled_at = SteadyClock::now();
    poll_->polled_wall = std::chrono::system_clock::now();
  }
  std::lock_guard shared_lock(shared_->mutex);
  std::lock_guard output_lock(output_->mutex);
  const double speed = shared_->speed;
  const double rate = output_->effective.sample_rate;
  // The reverse of the session thread's to_frame: 240,000 frames at speed 2 and 48,000 Hz are 10
  // s.
  const auto seconds = [&](double frames) { return frames * speed / rate; };
  const auto clamped = [&](double value) {
    // A NaN duration means no upper limit, so the value passes unclamped.
    return std::isnan(duration_) ? value : std::min(value, duration_);
  };
  PlaybackSnapshot s;
  s.speed = speed;
  s.clock_rate = speed;
  const auto status = snapshot_playback_status(*output_->status);
  // A status that does not yet describe the current generation is set aside in favour of the start
  // offset, so after a seek the position shows the target at once.
  if (status && status->generation == shared_->generation &&
      status->phase != PlaybackPhase::preparing) {
    s.generation = status->generation;
    s.position = clamped(seconds(static_cast<double>(status->position)));
    s.start_outcome = status->start_outcome;
    if (status->start_outcome == StartOutcome::joined) {
      s.start_offset = seconds(static_cast<double>(status->start_offset));
    }
    s.underruns = status->underruns;
    s.phase = status->phase;
    // Clock data older than half a second is left out and the defaults stay, so clients do not
    // extrapolate from an outdated reading.
    if (status->clock_age <= 0.5) {
      if (status->audible) s.audible_seconds = seconds(static_cast<double>(*status->audible));
      s.clock_age_seconds = status->clock_age;
      // The measured rate is scaled to project time: 1.001 at speed 2 becomes 2.002.
      s.clock_rate = status->clock_rate * speed;
      s.loop_iteration = status->loop_iteration;
      s.advancing = status->advancing;
    }
  } else {
    s.generation = shared_->generation;
    s.position = clamped(shared_->start_offset);
    s.underruns = status ? status->underruns : 0;
  }
  // A failure overrides the phase found above but leaves the last known position in place.
  if (shared_->failure) {
    s.phase = PlaybackPhase::error;
    s.advancing = false;
    s.error = shared_->failure;
  }
  s.duration = duration_;
  s.fps = fps_;
  s.wants_play = shared_->wants_play;
  s.effective = output_->effective;
  return s;
}

void AudioSession::shutdown() {
  // Raised before interrupt_, the order that run relies on when it clears the interrupt and then
  // reads stop_.
  stop_->store(true);
  interrupt_->store(true);
  std::lock_guard lock(thread_mutex_);
  // May be called repeatedly and from several threads: the mutex lets one caller join, and later
  // ones find nothing left to join.
  if (thread_.joinable()) thread_.join();
}

namespace {

// The session thread's start-up answer; a thread that ended without one was interrupted.
Result<std::shared_ptr<OutputState>> started(
    std::future<Result<std::shared_ptr<OutputState>>>& answer) {
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return interrupted_error();
  }
}

}  // namespace

Result<std::shared_ptr<AudioSession>> open_session(SessionOptions options) {
  // Duration and fps are read here because options is moved into the thread body further down.
  auto session = std::make_shared<AudioSession>(
      AudioSession::Key{}, options.playback.duration_seconds, options.playback.fps);
  auto queue = std::make_shared<SessionQueue>(session_queue_capacity);
  session->sender_ = std::make_shared<QueueProducers<SessionMessage>>();
  session->sender_->queue = queue;
  std::promise<Result<std::shared_ptr<OutputState>>> start;
  auto opened = start.get_future();
  try {
    std::lock_guard lock(session->thread_mutex_);
    // SessionThread cannot be copied or moved, so the closure carries it through a shared_ptr.
    session->thread_ = std::thread(
        [body = std::make_shared<SessionThread>(
             std::move(options), queue, std::move(start), session->interrupt_, session->stop_,
             session->shared_, session->poll_)] { body->run_guarded(); });
  } catch (const std::system_error& error) {
    return decode_failed_error(error.what());
  }
  // Waits until the thread has opened the output or failed, so the caller gets either a working
  // session or the reason.
  auto outcome = started(opened);
  if (!outcome) {
    session->shutdown();
    return outcome.error();
  }
  // Set before the session is returned, since snapshot and the completion calls use output_
  // without testing it.
  session->output_ = std::move(*outcome);
  return session;
}

}  // namespace velmiran::audio
