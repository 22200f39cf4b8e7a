/*
 * Opens output streams and decides whether a stopped one may be opened again. open_output_stream
 * resolves the device, chooses a config range, wraps the callback state for its sample format and
 * returns a handle owning the started stream. The callbacks, the handle and the watcher thread of
 * a stream following the system default share one OutputHealth. rebuild_cause turns that health
 * into a number, and check_stream_rebuild accepts or refuses it. A player's writer comes back
 * through a shared slot when the callbacks are destroyed.
 */
#include "audio_engine/output_stream.hpp"

#include <algorithm>
#include <cstdio>

#include "audio_engine/output_hosts.hpp"

namespace velmiran::audio {
namespace {

AudioError unsupported_combination() {
  return {AudioErrorCode::unsupported_config,
          "Cette combinaison de canaux, fréquence et tampon n’est pas prise en charge."};
}

// A bound the device does not state accepts any size: with a minimum of 64 and no maximum, 32
// fails and 4096 passes. A request without a fixed size fits every range.
bool buffer_fits(const OutputConfigRange& range, const BufferRequest& buffer) {
  if (!buffer.fixed_frames) return true;
  const auto frames = *buffer.fixed_frames;
  return (!range.min_buffer || frames >= *range.min_buffer) &&
         (!range.max_buffer || frames <= *range.max_buffer);
}

// The callbacks of a stream of format F: they own the callback state and hand a player's
// writer back to the stream's owner when the stream releases them.
template <SampleFormat F>
class FormatCallbacks final : public StreamCallbacks {
 public:
  FormatCallbacks(OutputCallbackState state, std::shared_ptr<SpscSlot<WriterState>> returns)
      : state_(std::move(state)), returns_(std::move(returns)) {}
  ~FormatCallbacks() override {
    // Runs on whichever thread destroys the callbacks. A stream opened without a player has
    // neither writer nor slot, so nothing is handed over.
    if (state_.writer && returns_) returns_->try_push(std::move(*state_.writer));
  }

  // `count` is the number of samples over all channels, not frames: 512 stereo frames arrive as
  // 1024.
  void on_data(void* samples, std::size_t count, StreamInstant callback,
               StreamInstant playback) override {
    using T = typename DeviceSample<F>::type;
    output_callback<F>(state_, std::span<T>(static_cast<T*>(samples), count), callback, playback,
                       Clock::now());
  }
  void on_error(DeviceErrorKind kind) override { record_stream_error(*state_.health, kind); }

 private:
  OutputCallbackState state_;
  std::shared_ptr<SpscSlot<WriterState>> returns_;
};

template <SampleFormat F>
std::unique_ptr<StreamCallbacks> callbacks_for(OutputCallbackState state,
                                               std::shared_ptr<SpscSlot<WriterState>> returns) {
  return std::make_unique<FormatCallbacks<F>>(std::move(state), std::move(returns));
}

// One builder per supported format; none for u24 and the DSD formats.
std::unique_ptr<StreamCallbacks> format_callbacks(SampleFormat format, OutputCallbackState state,
                                                  std::shared_ptr<SpscSlot<WriterState>> returns) {
  using enum SampleFormat;
  // Turns the run-time format into a template argument, so the conversion is chosen once here and
  // not in each audio callback.
  switch (format) {
    case i8:
      return callbacks_for<i8>(std::move(state), std::move(returns));
    case i16:
      return callbacks_for<i16>(std::move(state), std::move(returns));
    case i24:
      return callbacks_for<i24>(std::move(state), std::move(returns));
    case i32:
      return callbacks_for<i32>(std::move(state), std::move(returns));
    case i64:
      return callbacks_for<i64>(std::move(state), std::move(returns));
    case u8:
      return callbacks_for<u8>(std::move(state), std::move(returns));
    case u16:
      return callbacks_for<u16>(std::move(state), std::move(returns));
    case u32:
      return callbacks_for<u32>(std::move(state), std::move(returns));
    case u64:
      return callbacks_for<u64>(std::move(state), std::move(returns));
    case f32:
      return callbacks_for<f32>(std::move(state), std::move(returns));
    case f64:
      return callbacks_for<f64>(std::move(state), std::move(returns));
    // Null makes open_output_stream report an unsupported format before it builds a stream.
    default:
      return nullptr;
  }
}

}  // namespace

// The thread starts within the initialiser list and uses mutex_, wake_ and stop_ straight away, so
// these must be declared before thread_ in the class. A thread that cannot start throws
// std::system_error, which open_output_stream turns into an error.
DefaultOutputWatcher::DefaultOutputWatcher(std::unique_ptr<DefaultOutputProbe> probe,
                                           std::optional<std::string> opened,
                                           std::shared_ptr<OutputHealth> health,
                                           std::chrono::milliseconds period)
    : thread_(&DefaultOutputWatcher::run, this, std::move(probe), std::move(opened),
              std::move(health), period) {}

DefaultOutputWatcher::~DefaultOutputWatcher() {
  {
    // Setting the flag under the mutex keeps run() from checking it, missing the notification and
    // then sleeping a whole period.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Can last as long as a probe reading already in progress.
  thread_.join();
}

// `opened` is the default the stream opened on (when it could be read then; else the first
// reading stands for it). An unreadable reading is skipped.
void DefaultOutputWatcher::run(std::unique_ptr<DefaultOutputProbe> probe,
                               std::optional<std::string> opened,
                               std::shared_ptr<OutputHealth> health,
                               std::chrono::milliseconds period) {
  name_current_thread("native-audio-default");
  std::unique_lock lock(mutex_);
  // wait_for gives true once stop_ is set, which ends the thread, and false when a period has
  // passed, which leads to one reading. The first reading therefore comes a full period after the
  // start.
  while (!wake_.wait_for(lock, period, [this] { return stop_; })) {
    if (health->stopped.load(std::memory_order_acquire)) return;
    if (!probe) continue;
    // A reading may block for hundreds of milliseconds; with the mutex released, the destructor
    // can set stop_ meanwhile.
    lock.unlock();
    const auto now = probe->current();
    lock.lock();
    if (!now) continue;
    if (!opened) {
      opened = now;
    } else if (*now != *opened) {
      // One report is enough, so the thread ends here; a stream reopened through
      // open_output_stream gets a watcher of its own. With "a" opened, the readings none, "a", "b"
      // raise the severity at the third.
      raise_severity(*health, 1);
      return;
    }
  }
}

OutputStreamHandle::OutputStreamHandle(std::unique_ptr<DeviceStream> stream,
                                       EffectiveOutput effective,
                                       std::shared_ptr<OutputHealth> health,
                                       std::shared_ptr<SpscSlot<WriterState>> returns)
    : stream_(std::move(stream)),
      effective_(std::move(effective)),
      health_(std::move(health)),
      returns_(std::move(returns)) {}

// The order matters. The watcher is joined first, then closing the stream destroys the callbacks,
// which push the writer into the slot. Popping after that lets the writer be destroyed here, on
// the owner's thread; popping earlier would find the slot empty.
OutputStreamHandle::~OutputStreamHandle() {
  watcher_.reset();
  stream_.reset();
  if (returns_) {
    std::optional<WriterState> returned;
    returns_->try_pop(returned);
  }
}

Status check_output_selection(const OutputSelection& selection,
                              const OutputCapabilities& capabilities) {
  const auto rate = selection.sample_rate.value_or(capabilities.default_rate);
  const auto [left, right] = selection.channels;
  // Left and right must go to two different channels, so equal indices are refused.
  if (rate == 0 || capabilities.formats.empty() || left == right) return unsupported_combination();
  const auto highest = std::max(left, right);
  // Only an explicit size of zero is refused; an absent size does not compare equal to 0 and
  // passes.
  if (selection.buffer.fixed_frames == 0u) return unsupported_combination();
  const bool served = std::any_of(capabilities.formats.begin(), capabilities.formats.end(),
                                  [&](const OutputConfigRange& c) {
                                    // Channel indices start at zero, so index 3 needs at least
                                    // four channels. One range has to meet the channel, rate and
                                    // buffer conditions together; two ranges that each meet a part
                                    // do not count.
                                    return c.channels > highest && c.min_rate <= rate &&
                                           rate <= c.max_rate && buffer_fits(c, selection.buffer);
                                  });
  return served ? success() : Status(unsupported_combination());
}

Result<OutputStream> open_output_stream(const OutputHosts& hosts, const OutputSelection& selection,
                                        std::optional<PlaybackRenderer> player) {
  // A stream that follows the system default remembers which output that is before it resolves.
  std::unique_ptr<DefaultOutputProbe> probe;
  std::optional<std::string> opened_default;
  auto host = output_host(hosts, selection.host);
  // Only a selection without a device key follows the default. A failed host lookup just leaves
  // this false, and resolve_output_device then deals with the same selection.
  const bool follows = !selection.device_key && host && (*host)->follows_system_default();
  if (follows) {
    probe = (*host)->default_output_probe();
    // Read before the device is resolved: if the default changes in between, the watcher later
    // sees a difference and reports it. Read afterwards, the new name would be remembered while
    // the stream plays on the old output.
    if (probe) opened_default = probe->current();
  }
  auto device = resolve_output_device(hosts, selection);
  if (!device) return device.error();
  auto capabilities = device_capabilities(**device);
  if (!capabilities) return capabilities.error();
  if (auto checked = check_output_selection(selection, *capabilities); !checked) {
    return checked.error();
  }
  const auto rate = selection.sample_rate.value_or(capabilities->default_rate);
  // The renderer's rate must equal the device rate, as nothing here resamples. The check comes
  // before any stream is built.
  if (player && player->sample_rate() != rate) {
    return AudioError{AudioErrorCode::unsupported_config,
                      "Le plan doit utiliser la fréquence négociée de la sortie."};
  }
  auto configs = (*device)->configs();
  if (failed(configs)) return audio_error_from_device(std::get<1>(configs));
  const auto [left, right] = selection.channels;
  std::vector<OutputConfigRange> candidates;
  for (const auto& c : std::get<0>(configs)) {
    if (left < c.channels && right < c.channels && left != right && c.min_rate <= rate &&
        rate <= c.max_rate && buffer_fits(c, selection.buffer)) {
      candidates.push_back(c);
    }
  }
  // Fewest channels first, then f32 before other formats; the stable sort keeps the device's order
  // among equals. From 8-channel f32, 2-channel i16 and 2-channel f32, the last is chosen. Without
  // it the 2-channel i16 range wins, since the channel count weighs more than the format.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    if (a.channels != b.channels) return a.channels < b.channels;
    return a.format == SampleFormat::f32 && b.format != SampleFormat::f32;
  });
  if (candidates.empty()) {
    return AudioError{AudioErrorCode::unsupported_config, "Aucun format de sortie compatible."};
  }
  const auto& chosen = candidates.front();
  const StreamConfig config{chosen.channels, rate, selection.buffer, chosen.format};
  auto health = std::make_shared<OutputHealth>();
  auto id = (*device)->native_id();
  if (failed(id)) return audio_error_from_device(std::get<1>(id));

  std::shared_ptr<SpscSlot<WriterState>> returns;
  OutputCallbackState state;
  state.completion = completion_player_new(rate);
  state.health = health;
  state.channels = chosen.channels;
  state.tone_length = rate;
  state.left_channel = left;
  state.right_channel = right;
  if (player) {
    returns = std::make_shared<SpscSlot<WriterState>>();
    state.writer.emplace(writer_state_new(std::move(*player)));
  }
  // `returns` is copied, not moved, because the handle needs the other end of the slot below.
  // `state` is given away here and must not be used afterwards.
  auto callbacks = format_callbacks(chosen.format, std::move(state), returns);
  if (!callbacks) {
    return AudioError{AudioErrorCode::unsupported_config,
                      "Ce format de sortie n’est pas pris en charge."};
  }
  auto built = (*device)->build_stream(config, std::move(callbacks), std::chrono::seconds(3));
  if (failed(built)) return audio_error_from_device(std::get<1>(built));
  auto& stream = std::get<0>(built);
  // callback_frames() must be read now, before the next statement moves the stream into the
  // handle.
  EffectiveOutput effective{selection, device_key(selection.host, std::get<0>(id)),
                            stream->callback_frames(), rate, chosen.channels};
  auto handle = std::make_unique<OutputStreamHandle>(std::move(stream), std::move(effective),
                                                     health, std::move(returns));
  // `handle` owns the stream now: an early return closes it.
  if (auto refused = handle->start(); refused) return audio_error_from_device(*refused);
  // The watcher is added only after a successful start. If its thread cannot be created, the error
  // return destroys the handle and so closes the stream that is already playing.
  if (follows) {
    try {
      handle->set_watcher(std::make_unique<DefaultOutputWatcher>(
          std::move(probe), std::move(opened_default), health));
    } catch (const std::system_error& error) {
      return AudioError{AudioErrorCode::backend_failed, error.what()};
    }
  }
  return handle;
}

// Without a player the callback state has no writer and no return slot.
Result<OutputStream> open_probe_stream(const OutputHosts& hosts, const OutputSelection& selection) {
  return open_with_retry<OutputStream>(
      [&] { return open_output_stream(hosts, selection, std::nullopt); });
}

// Gives 0 while the stream has not stopped. After that, severities 1 and 2 pass through and any
// other value, including 0, becomes 3.
std::uint8_t rebuild_cause(const OutputHealth& health) {
  if (!health.stopped.load(std::memory_order_acquire)) return 0;
  const auto severity = health.severity.load(std::memory_order_acquire);
  return severity == 1 || severity == 2 ? severity : 3;
}

Status check_stream_rebuild(std::vector<Clock::time_point>& history, std::uint8_t cause,
                            const OutputSelection& selection, Clock::time_point now) {
  // Cause 2 is final, whatever the selection, and leaves the history untouched.
  if (cause == 2) {
    return AudioError{AudioErrorCode::backend_failed,
                      "La sortie audio s’est arrêtée sur une erreur du pilote. Relancez la "
                      "lecture ou choisissez une autre sortie."};
  }
  // With cause 3 a selection tied to one device is refused. One without a key goes on, since
  // reopening can resolve to another output.
  if (cause != 1 && selection.device_key) {
    return AudioError{AudioErrorCode::device_missing,
                      "Appareil audio déconnecté. Reconnectez-le ou choisissez une autre sortie."};
  }
  // The age is cut to whole seconds, so an entry 9.9 s old stays and one exactly 10 s old goes.
  std::erase_if(history, [&](Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - at).count() >= 10;
  });
  // Five rebuilds may fall within the window. After rebuilds at 0, 1, 2, 3 and 4 s, one at 5 s is
  // refused; at 10 s the first entry has expired and a rebuild passes. Refusals are not recorded,
  // so they do not lengthen the wait.
  if (history.size() > 4) {
    return AudioError{AudioErrorCode::backend_failed,
                      "La sortie audio change sans cesse de format. Fermez les autres "
                      "applications audio ou choisissez une autre sortie."};
  }
  history.push_back(now);
  return success();
}

Result<OutputCapabilities> query_output_capabilities(const OutputHosts& hosts,
                                                     const OutputSelection& selection) {
  auto device = resolve_output_device(hosts, selection);
  if (!device) return device.error();
  return device_capabilities(**device);
}

}  // namespace velmiran::audio
