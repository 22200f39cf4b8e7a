/*
 * Runs output-device control on one dedicated thread, so streams, errors and activity flags need
 * no lock. A call on AudioController packs its arguments with a reply promise, queues them and
 * blocks until ControllerState answers through the matching future. The thread serves one request
 * at a time; after 250 ms without one it calls status(), which closes a spent completion stream
 * and tries to rebuild a stopped probe. Two atomics are also used on the calling side: the
 * generation, which lets a newer choice overtake one still in progress, and the recording flag,
 * which refuses output changes before they are queued.
 */
#include "audio_engine/controller.hpp"

#include <system_error>
#include <thread>

#include "audio_engine/frames.hpp"
#include "audio_engine/output_hosts.hpp"
#include "audio_engine/output_stream.hpp"

namespace velmiran::audio {

using controller::Instant;
using SteadyClock = std::chrono::steady_clock;

// ---- handle ---------------------------------------------------------------------------------

namespace {

// Answer to a request that does not wait when try_push turns it down. Nothing was queued, so the
// same call can be repeated.
AudioError engine_busy() {
  return {AudioErrorCode::device_busy,
          "Le moteur audio traite déjà plusieurs demandes. Réessayez."};
}
// Answer to a request that did enter the queue without waiting but was dropped before its reply
// was set.
AudioError engine_interrupted() {
  return {AudioErrorCode::backend_failed,
          "Le moteur audio a été interrompu. Relancez l’application."};
}
AudioError engine_stopped() {
  return {AudioErrorCode::backend_failed, "Le moteur audio est arrêté."};
}

// Blocks without a time limit. If the request is destroyed before its promise is set, get() throws
// a broken-promise future_error, which becomes `dropped` here instead of an exception in the
// caller.
template <class Reply>
Reply await_reply(std::future<Reply>& answer, const AudioError& dropped) {
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return dropped;
  }
}

}  // namespace

// Queues a request of kind R with a fresh reply channel and waits for its answer. `wait`: wait
// for room in the queue (else refuse at once when it is full).
template <class R, class... Fields>
auto AudioController::send(bool wait, Fields... fields) const {
  using Reply = decltype(std::declval<R&>().reply.get_future().get());
  // The trailing {} creates the reply promise, so a request type sent here must list its fields in
  // argument order with the reply last. The future has to be taken before the move, since the
  // promise then belongs to the queued variant.
  R request{std::move(fields)..., {}};
  auto answer = request.reply.get_future();
  ControllerRequest queued(std::move(request));
  auto& queue = *senders_->queue;
  if (wait ? !queue.push(queued) : !queue.try_push(queued)) {
    return Reply(wait ? engine_stopped() : engine_busy());
  }
  // Calling this from the control thread would hang: that thread would be waiting for an answer it
  // has to produce itself.
  return await_reply(answer, wait ? engine_stopped() : engine_interrupted());
}

Result<std::vector<OutputDevice>> AudioController::list_outputs(AudioHost host) const {
  return send<controller::ListOutputs>(false, host);
}

Result<OutputCapabilities> AudioController::output_capabilities(
    const OutputSelection& selection) const {
  return send<controller::Capabilities>(false, selection);
}

Result<AudioEngineSnapshot> AudioController::configure_output(const OutputSelection& selection,
                                                              std::uint64_t generation) const {
  // Claimed before queueing, so an older configure still running on the control thread finds
  // itself replaced at its next current() check.
  if (auto claimed = claim_output_generation(generation); !claimed) return claimed.error();
  return send<controller::ConfigureOutput>(false, selection, generation);
}

Result<AudioEngineSnapshot> AudioController::snapshot() const {
  return send<controller::Snapshot>(false);
}

Status AudioController::test_output() const {
  return send<controller::TestOutput>(false);
}

Status AudioController::completion_sound(const OutputSelection& selection,
                                         Instant requested_at) const {
  return send<controller::PlayCompletionSound>(false, selection, requested_at);
}

Status AudioController::close_probe(std::uint64_t generation) const {
  if (auto claimed = claim_output_generation(generation); !claimed) return claimed;
  // Waits for room in the queue, so a burst of other requests delays the close but does not make
  // it fail as busy.
  return send<controller::CloseProbe>(true, generation);
}

Status AudioController::recording_active(bool active) const {
  // Stored before queueing, so claim_output_generation() refuses output changes from this moment,
  // even while the control thread is still busy with something else.
  recording_->store(active);
  auto result = send<controller::RecordingActive>(true, active);
  // A waiting send does not produce engine_busy(), so device_busy here is the control thread
  // refusing the recording because the file player is open. The flag goes back to false so that
  // output changes are accepted again.
  if (!result && result.error().code == AudioErrorCode::device_busy) recording_->store(false);
  return result;
}

Status AudioController::playback_active(PlayerKind kind, bool active) const {
  if (kind == PlayerKind::file) return send<controller::FilePlayerActive>(true, active);
  return send<controller::ProjectPlayerActive>(true, active);
}

Status AudioController::claim_output_generation(std::uint64_t generation) const {
  // Checked on the caller's thread for an immediate answer. ensure_output_idle() checks again on
  // the control thread, which covers requests that were queued before the recording began.
  if (recording_->load()) {
    return AudioError{AudioErrorCode::recording_active,
                      "Terminez la prise avant de changer la sortie audio."};
  }
  if (!in_generation_range(generation)) {
    return AudioError{AudioErrorCode::stale_generation, "Identifiant de demande audio invalide."};
  }
  // Raises the shared value to the highest generation claimed. With 5 stored, a claim of 7 stores
  // 7; if another thread stores 9 first, the exchange fails, `stored` reloads as 9, the loop ends
  // and 7 is refused as stale. An equal generation passes, so a close can reuse the number of its
  // configure.
  auto stored = generation_->load();
  while (generation > stored && !generation_->compare_exchange_weak(stored, generation)) {
  }
  if (generation < stored) {
    return AudioError{AudioErrorCode::stale_generation, "Ce choix audio a été remplacé."};
  }
  return success();
}

// ---- the thread -----------------------------------------------------------------------------

namespace {

AudioError replaced() {
  return {AudioErrorCode::stale_generation, "Ce choix audio a été remplacé."};
}

double seconds_since(Instant since, Instant now) {
  return std::chrono::duration<double>(now - since).count();
}

// Used by the control thread alone. The probe stream and the completion stream are never open
// together, and neither is open while recording_ or player_active_ is set; a new handler that
// opens a stream must keep both rules.
class ControllerState {
 public:
  ControllerState(std::shared_ptr<const OutputHosts> hosts,
                  std::shared_ptr<std::atomic<std::uint64_t>> generation)
      : hosts_(std::move(hosts)), generation_(std::move(generation)) {}

  void handle(ControllerRequest& request) {
    std::visit([this](auto& r) { serve(r); }, request);
  }

  // Does upkeep before it reports, which is why the idle loop calls it and ignores the result.
  AudioEngineSnapshot status() {
    const auto now = SteadyClock::now();
    // Whole milliseconds are compared: at 1499.9 ms the count is 1499 and the stream stays, from
    // 1500 ms on it closes.
    if (completion_stream_ &&
        (std::chrono::duration_cast<std::chrono::milliseconds>(now - completion_opened_).count() >
             1'499 ||
         completion_stream_->health()->stopped.load())) {
      completion_stream_.reset();
    }
    if (probe_stream_ && probe_stream_->health()->stopped.load(std::memory_order_acquire)) {
      // Cause and selection are read before reset() lets go of the stream they come from. If the
      // rebuild is refused or fails there is no probe left, so later calls do not retry; they just
      // report the stored error.
      const auto cause = rebuild_cause(*probe_stream_->health());
      const auto selection = probe_stream_->effective().requested;
      probe_stream_.reset();
      if (auto allowed = check_stream_rebuild(rebuild_times_, cause, selection); !allowed) {
        last_error_ = allowed.error();
      } else if (auto reopened = open_probe_stream(*hosts_, selection); reopened) {
        install_probe(std::move(*reopened));
      } else {
        last_error_ = reopened.error();
      }
    }
    AudioEngineSnapshot snapshot;
    snapshot.generation = probe_generation_;
    if (probe_stream_) {
      const auto& effective = probe_stream_->effective();
      snapshot.effective = effective;
      snapshot.latency = summarize_output_latency(
          *probe_stream_->health(), probe_generation_, seconds_since(observed_since_, now),
          effective.requested.buffer.fixed_frames, effective.sample_rate);
    }
    // An open probe outranks a stored error. After a failed change that brought the previous
    // output back, the phase is ready while `error` is still filled in.
    snapshot.phase = probe_stream_ ? OutputPhase::ready
                                   : (last_error_ ? OutputPhase::error : OutputPhase::closed);
    snapshot.recording = recording_;
    snapshot.playback_active = player_active_;
    snapshot.error = last_error_;
    return snapshot;
  }

 private:
  // Gate for requests that need the device free. The completion stream is dropped first, even when
  // the answer is then a refusal.
  Status ensure_output_idle() {
    completion_stream_.reset();
    if (recording_) {
      return AudioError{AudioErrorCode::recording_active,
                        "Terminez la prise avant de changer la sortie audio."};
    }
    if (player_active_) {
      return AudioError{AudioErrorCode::device_busy,
                        "Arrêtez le lecteur avant de changer la sortie audio."};
    }
    return success();
  }

  // Closes the probe but keeps the selection that was requested for it, so it can be opened again.
  // Empty when no probe was open, which restore_output() treats as nothing to do.
  std::optional<OutputSelection> take_probe_stream() {
    if (!probe_stream_) return std::nullopt;
    auto selection = probe_stream_->effective().requested;
    probe_stream_.reset();
    return selection;
  }

  // The observation time restarts with the stream, so the duration given to the latency summary
  // does not include an earlier stream.
  void install_probe(OutputStream stream) {
    probe_stream_ = std::move(stream);
    observed_since_ = SteadyClock::now();
  }

  Status restore_output(const std::optional<OutputSelection>& selection) {
    if (!selection) return success();
    auto reopened = open_output_stream(*hosts_, *selection, std::nullopt);
    if (!reopened) return reopened.error();
    install_probe(std::move(*reopened));
    return success();
  }

  // Runs a query with the probe stream closed around it, then restores the probe stream; a
  // failed restore is kept and answered.
  template <class T, class Query>
  Result<T> with_probe_closed(Query query) {
    if (auto idle = ensure_output_idle(); !idle) return idle.error();
    const auto previous = take_probe_stream();
    // The probe is restored after a failed query too, so asking about an unavailable device does
    // not cost the user the output already open.
    auto answer = query();
    if (auto restored = restore_output(previous); !restored) {
      last_error_ = restored.error();
      return restored.error();
    }
    return answer;
  }

  // Activation is refused while a player is already active or a recording runs. Deactivation skips
  // the gate and does not reopen the probe that activation closed.
  Status set_player_active(bool active) {
    if (active) {
      if (auto idle = ensure_output_idle(); !idle) return idle;
      probe_stream_.reset();
      last_error_.reset();
    }
    player_active_ = active;
    project_player_ = false;
    return success();
  }

  // Callers raise the generation from other threads at any moment, so a true answer holds just for
  // the instant of the check. configure() therefore asks again after its device calls.
  bool current(std::uint64_t generation) const { return generation_->load() == generation; }

  void serve(controller::ListOutputs& r) {
    r.reply.set_value(with_probe_closed<std::vector<OutputDevice>>(
        [&] { return list_output_devices(*hosts_, r.host); }));
  }

  void serve(controller::Capabilities& r) {
    r.reply.set_value(with_probe_closed<OutputCapabilities>([&]() -> Result<OutputCapabilities> {
      return query_output_capabilities(*hosts_, r.selection);
    }));
  }

  void serve(controller::ConfigureOutput& r) { r.reply.set_value(configure(r)); }

  Result<AudioEngineSnapshot> configure(const controller::ConfigureOutput& r) {
    if (auto idle = ensure_output_idle(); !idle) return idle.error();
    if (!current(r.generation)) return replaced();
    // The old probe is closed before the new selection is queried. The generation advances even if
    // opening fails later, so a delayed close with a lower number is ignored.
    const auto previous = take_probe_stream();
    probe_generation_ = r.generation;
    auto opened = [&]() -> Result<OutputStream> {
      auto capabilities = query_output_capabilities(*hosts_, r.selection);
      if (!capabilities) return capabilities.error();
      if (auto valid = check_output_selection(r.selection, *capabilities); !valid) {
        return valid.error();
      }
      // A newer choice may have arrived during the capability query; stopping here avoids opening
      // a device that would be closed right away.
      if (!current(r.generation)) return replaced();
      return open_output_stream(*hosts_, r.selection, std::nullopt);
    }();
    if (opened) {
      if (!current(r.generation)) return replaced();  // the new stream closes here
      install_probe(std::move(*opened));
      last_error_.reset();
      return status();
    }
    // A newer claim exists, so neither the previous output nor last_error_ is touched on behalf of
    // this outdated request.
    if (!current(r.generation)) return opened.error();
    // Falls back to the previous output but still answers with the failure. The error stays stored
    // beside the reopened probe, and while it does, play_completion() stays silent.
    if (previous) {
      auto reopened = open_output_stream(*hosts_, *previous, std::nullopt);
      if (reopened && current(r.generation)) install_probe(std::move(*reopened));
    }
    last_error_ = opened.error();
    return opened.error();
  }

  void serve(controller::Snapshot& r) { r.reply.set_value(status()); }

  void serve(controller::TestOutput& r) {
    if (auto idle = ensure_output_idle(); !idle) return r.reply.set_value(idle);
    if (!probe_stream_) {
      return r.reply.set_value(
          AudioError{AudioErrorCode::device_missing, "Choisissez d’abord une sortie disponible."});
    }
    // Sets a flag on the stream's shared health. Success means the tone was asked for, not that it
    // was heard.
    probe_stream_->health()->tone_requested.store(true);
    r.reply.set_value(success());
  }

  // Age counts from the caller's timestamp, so time spent in the queue is included. Exactly 2
  // seconds is still accepted.
  static bool too_old(Instant requested_at) {
    const auto age = SteadyClock::now() - requested_at;
    return static_cast<float>(std::chrono::duration<double>(age).count()) > 2.0f;
  }

  static void request_completion(OutputHealth& health) {
    if (!health.completion.recording.load() && !health.completion.playing.load()) {
      health.completion.requested.store(true);
    }
  }

  void serve(controller::PlayCompletionSound& r) { r.reply.set_value(play_completion(r)); }

  Status play_completion(const controller::PlayCompletionSound& r) {
    // A sound that is late or unwelcome is skipped and answered as success, since the caller has
    // nothing to repair.
    if (too_old(r.requested_at) || recording_ || player_active_ || last_error_) return success();
    if (probe_stream_) {
      if (!probe_stream_->health()->stopped.load()) request_completion(*probe_stream_->health());
      return success();
    }
    if (completion_stream_) return success();
    auto opened = open_output_stream(*hosts_, r.selection, std::nullopt);
    if (!opened) return opened.error();
    // Opening the device takes time too, so the age is checked again. Returning here closes the
    // local stream without a sound.
    if (too_old(r.requested_at)) return success();
    request_completion(*(*opened)->health());
    completion_stream_ = std::move(*opened);
    completion_opened_ = SteadyClock::now();
    return success();
  }

  void serve(controller::CloseProbe& r) {
    if (auto idle = ensure_output_idle(); !idle) return r.reply.set_value(idle);
    // A close that arrives after a newer configure carries a lower generation and leaves that
    // probe open, while still answering success.
    if (r.generation >= probe_generation_) {
      probe_stream_.reset();
      probe_generation_ = r.generation;
      last_error_.reset();
    }
    r.reply.set_value(success());
  }

  void serve(controller::RecordingActive& r) {
    // The project player may stay active during a recording, the file player may not. The reverse
    // order is refused: no player can be activated once recording_ is set.
    if (r.active && player_active_ && !project_player_) {
      return r.reply.set_value(AudioError{AudioErrorCode::device_busy,
                                          "Fermez le test vidéo avant de démarrer une prise."});
    }
    if (r.active) {
      completion_stream_.reset();
      probe_stream_.reset();
    }
    recording_ = r.active;
    r.reply.set_value(success());
  }

  void serve(controller::FilePlayerActive& r) { r.reply.set_value(set_player_active(r.active)); }

  void serve(controller::ProjectPlayerActive& r) {
    auto answer = set_player_active(r.active);
    // Must follow set_player_active(), which clears this mark. The recording request reads it to
    // tell the two players apart.
    if (answer) project_player_ = r.active;
    r.reply.set_value(std::move(answer));
  }

  // Members are destroyed in reverse order, so both streams below close while the hosts are still
  // held here.
  std::shared_ptr<const OutputHosts> hosts_;
  std::vector<SteadyClock::time_point> rebuild_times_;
  std::optional<AudioError> last_error_;
  Instant observed_since_ = SteadyClock::now();
  OutputStream completion_stream_;
  Instant completion_opened_{};
  std::shared_ptr<std::atomic<std::uint64_t>> generation_;
  OutputStream probe_stream_;
  std::uint64_t probe_generation_ = 0;
  bool recording_ = false;
  bool player_active_ = false;
  bool project_player_ = false;
};

void controller_loop(std::shared_ptr<RequestQueue> queue, std::shared_ptr<const OutputHosts> hosts,
                     std::shared_ptr<std::atomic<std::uint64_t>> generation) {
  // Linux shows this as "native-audio-co", the first 15 bytes.
  name_current_thread("native-audio-control");
  ControllerState state(std::move(hosts), std::move(generation));
  while (true) {
    std::optional<ControllerRequest> request;
    switch (queue->pop_for(request, std::chrono::milliseconds(250))) {
      case RequestQueue::Pop::timeout:
        state.status();
        break;
      case RequestQueue::Pop::closed:
        // Returning also destroys `state`, so any open stream closes on this thread.
        queue->close_consumer();
        return;
      case RequestQueue::Pop::item:
        state.handle(*request);
        break;
    }
  }
}

}  // namespace

Result<AudioController> start_controller(std::shared_ptr<const OutputHosts> hosts) {
  auto queue = std::make_shared<RequestQueue>(controller_queue_capacity);
  auto generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  try {
    // The thread is detached and nobody joins it, so it holds its own shared references to the
    // queue and the generation. It ends when the queue reports closed.
    std::thread(controller_loop, queue, std::move(hosts), generation).detach();
  } catch (const std::system_error& error) {
    return AudioError{AudioErrorCode::backend_failed, error.what()};
  }
  auto senders = std::make_shared<AudioController::Senders>();
  senders->queue = std::move(queue);
  return AudioController(std::move(senders), std::move(generation));
}

Result<AudioController> ControllerCell::get() {
  // The first outcome is kept for good: if the thread could not be started, later calls return
  // that same error without another attempt.
  std::call_once(once_, [this] { outcome_.emplace(start_controller(hosts_)); });
  return *outcome_;
}

}  // namespace velmiran::audio
