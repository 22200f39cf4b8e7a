/*
 * Lists the PCMs that can play sound through ALSA and runs playback on them. The backend turns
 * ALSA's name hints into device handles; a handle opens its PCM afresh for each query and again to
 * build a stream. Pcm owns the open handle and its parameters, and passes into the stream that
 * plays on it. After play(), a dedicated thread asks the callbacks for one period at a time and
 * writes it, paced by the blocking write. ALSA error codes become DeviceErrorKind values, returned
 * by the calls or sent to on_error from that thread.
 */
#include "audio_engine/output_alsa.hpp"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "audio_engine/output_stream.hpp"

namespace velmiran::audio {
namespace {

constexpr const char* system_default = "default";
constexpr std::uint16_t listed_channels_limit = 8;  // ranges listed per format, from the minimum

// The kind of an ALSA error code; the system's own words ("No such file or directory") are not
// for the user: the kind's French text stands for them.
DeviceFailure failure_from(int error) {
  // Accepts ALSA's negative results as well as positive errno values: -EBUSY and EBUSY both end as
  // busy.
  const int code = error < 0 ? -error : error;
  DeviceErrorKind kind = DeviceErrorKind::unclassified;
  switch (code) {
    case EBUSY:
    case EAGAIN:
      kind = DeviceErrorKind::busy;
      break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EBADFD:
      kind = DeviceErrorKind::device_gone;
      break;
    case EINVAL:
      kind = DeviceErrorKind::config_unsupported;
      break;
    case EACCES:
    case EPERM:
      kind = DeviceErrorKind::permission_denied;
      break;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
      kind = DeviceErrorKind::resource_limit;
      break;
    case EPIPE:
      kind = DeviceErrorKind::xrun;
      break;
    case ESTRPIPE:
      kind = DeviceErrorKind::config_invalidated;
      break;
    case ENOSYS:
      kind = DeviceErrorKind::operation_unsupported;
      break;
    default:
      break;
  }
  // The empty message makes audio_error_from_device fall back on the text it keeps for this kind.
  return {kind, {}};
}

// A PCM that cannot be opened because it is not there: the default output, or a chosen one.
DeviceFailure open_failure(const std::string& name, int error) {
  auto failure = failure_from(error);
  // Only a missing PCM gets its own text here; a busy or refused one keeps the empty message and
  // so the general text of its kind.
  if (failure.kind == DeviceErrorKind::device_gone) {
    failure.message = name == system_default ? no_default_output_text : chosen_output_gone_text;
  }
  return failure;
}

struct FormatPair {
  snd_pcm_format_t alsa;
  SampleFormat engine;
};
// Read both ways: alsa_format() looks up the ALSA value for a stream, and configs() probes the
// rows in this order. i64 and u64 have no row, so they give SND_PCM_FORMAT_UNKNOWN and are not
// listed.
constexpr FormatPair formats[] = {
    {SND_PCM_FORMAT_S8, SampleFormat::i8},
    {SND_PCM_FORMAT_S16_LE, SampleFormat::i16},
    {SND_PCM_FORMAT_S24_LE, SampleFormat::i24},
    {SND_PCM_FORMAT_S32_LE, SampleFormat::i32},
    {SND_PCM_FORMAT_U8, SampleFormat::u8},
    {SND_PCM_FORMAT_U16_LE, SampleFormat::u16},
    {SND_PCM_FORMAT_U24_LE, SampleFormat::u24},
    {SND_PCM_FORMAT_U32_LE, SampleFormat::u32},
    {SND_PCM_FORMAT_FLOAT_LE, SampleFormat::f32},
    {SND_PCM_FORMAT_FLOAT64_LE, SampleFormat::f64},
    {SND_PCM_FORMAT_DSD_U8, SampleFormat::dsdu8},
    {SND_PCM_FORMAT_DSD_U16_LE, SampleFormat::dsdu16},
    {SND_PCM_FORMAT_DSD_U32_LE, SampleFormat::dsdu32},
};

snd_pcm_format_t alsa_format(SampleFormat format) {
  for (const auto& pair : formats) {
    if (pair.engine == format) return pair.alsa;
  }
  return SND_PCM_FORMAT_UNKNOWN;
}

// An open PCM with its hardware parameter space; closed on release.
struct Pcm {
  snd_pcm_t* pcm = nullptr;
  snd_pcm_hw_params_t* params = nullptr;

  Pcm() = default;
  Pcm(const Pcm&) = delete;
  Pcm& operator=(const Pcm&) = delete;
  // Either pointer may still be null when open() gives up halfway, so each is tested before
  // release.
  ~Pcm() {
    if (params) snd_pcm_hw_params_free(params);
    if (pcm) snd_pcm_close(pcm);
  }

  static DeviceResult<std::unique_ptr<Pcm>> open(const std::string& name, int mode) {
    auto opened = std::make_unique<Pcm>();
    if (int e = snd_pcm_open(&opened->pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, mode); e < 0) {
      // Reset so that the destructor does not close a handle that was never opened.
      opened->pcm = nullptr;
      return open_failure(name, e);
    }
    snd_pcm_hw_params_malloc(&opened->params);
    // Starts from the full configuration space of the PCM. Later set calls narrow this same
    // object, so their order matters and a query sees the limits left by the calls before it.
    if (int e = snd_pcm_hw_params_any(opened->pcm, opened->params); e < 0) return failure_from(e);
    return opened;
  }
};

StreamInstant monotonic_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return {now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)};
}

// Adds in 64 bits and carries whole seconds, keeping nanoseconds below one billion: 5 s
// 900,000,000 ns plus 200,000,000 ns totals 1,100,000,000, which gives 6 s 100,000,000 ns.
StreamInstant later(StreamInstant at, std::uint64_t ns) {
  const auto total = static_cast<std::uint64_t>(at.nanoseconds) + ns;
  return {at.seconds + static_cast<std::int64_t>(total / 1'000'000'000),
          static_cast<std::uint32_t>(total % 1'000'000'000)};
}

bool earlier(StreamInstant a, StreamInstant b) {
  return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanoseconds < b.nanoseconds);
}

// Owns the configured PCM, the callbacks and the playback thread. Nothing sounds until play(),
// which may be called only once: assigning a new std::thread over a joinable one ends the program.
class AlsaStream final : public DeviceStream {
 public:
  AlsaStream(std::unique_ptr<Pcm> pcm, std::unique_ptr<StreamCallbacks> callbacks,
             StreamConfig config, snd_pcm_uframes_t period)
      : pcm_(std::move(pcm)),
        callbacks_(std::move(callbacks)),
        config_(config),
        period_(period),
        buffer_(period * config.channels * sample_bytes(config.format)) {}
  ~AlsaStream() override {
    // The order matters. The thread uses the PCM, the buffer and the callbacks, so it must be
    // joined before any of them goes away; frames still queued are then dropped rather than played
    // out.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    snd_pcm_drop(pcm_->pcm);
    callbacks_.reset();
  }

  std::optional<DeviceFailure> play() override {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // std::thread throws when the system cannot start a thread; the caller gets that as a
      // failure value instead of an exception.
      return DeviceFailure{DeviceErrorKind::resource_limit, {}};
    }
    return std::nullopt;
  }
  std::optional<std::uint32_t> callback_frames() const override {
    return static_cast<std::uint32_t>(period_);
  }

 private:
  void run() {
    name_current_thread("audio-alsa");
    sched_param priority{};
    // On Linux the lowest SCHED_FIFO priority is 1, so this asks for 11.
    priority.sched_priority = std::max(1, sched_get_priority_min(SCHED_FIFO) + 10);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) != 0) {
      // A refusal is only reported; playback goes on at normal priority.
      callbacks_->on_error(DeviceErrorKind::realtime_refused);
    }
    StreamInstant last_playback{};
    const auto samples = static_cast<std::size_t>(period_) * config_.channels;
    while (!stop_) {
      snd_pcm_sframes_t delay = 0;
      // The delay is the number of frames queued ahead of the next one written. When it cannot be
      // read, or is negative, the new period is taken to play at once.
      if (snd_pcm_delay(pcm_->pcm, &delay) < 0 || delay < 0) delay = 0;
      const auto callback = monotonic_now();
      // Turns queued frames into time: 1,920 frames at 48,000 Hz are 40,000,000 ns after the
      // callback instant.
      auto playback =
          later(callback, static_cast<std::uint64_t>(delay) * 1'000'000'000ull / config_.rate);
      // The reported delay can shrink between two periods, so the earlier estimate is kept when
      // needed: playback instants given to on_data never go backwards.
      if (earlier(playback, last_playback)) playback = last_playback;
      last_playback = playback;
      {
        // The scope ends before write_period(), so the blocking write and its error reports run
        // outside the realtime mark.
        RealtimeScope scope;
        callbacks_->on_data(buffer_.data(), samples, callback, playback);
      }
      if (!write_period()) return;
    }
  }

  // Writes one period; false when the stream cannot go on (the error was reported).
  bool write_period() {
    snd_pcm_uframes_t done = 0;
    const std::size_t frame_bytes = config_.channels * sample_bytes(config_.format);
    // A write may accept only part of the period. done counts whole frames, and each retry starts
    // at the matching byte offset. The stop flag is checked here too, so the destructor need not
    // wait for the rest of the period.
    while (done < period_ && !stop_) {
      const auto written =
          snd_pcm_writei(pcm_->pcm, buffer_.data() + done * frame_bytes, period_ - done);
      if (written >= 0) {
        done += static_cast<snd_pcm_uframes_t>(written);
        continue;
      }
      // These are the errors snd_pcm_recover can handle: underrun, suspend and interrupted call.
      // Only the underrun is reported while the stream survives; after recovery the loop writes
      // the frames still left.
      if (written == -EPIPE || written == -ESTRPIPE || written == -EINTR) {
        if (written == -EPIPE) callbacks_->on_error(DeviceErrorKind::xrun);
        if (snd_pcm_recover(pcm_->pcm, static_cast<int>(written), 1) == 0) continue;
      }
      callbacks_->on_error(failure_from(static_cast<int>(written)).kind);
      // Ends run() and with it the thread; the object stays until its owner destroys it, and
      // join() then returns at once.
      return false;
    }
    return true;
  }

  std::unique_ptr<Pcm> pcm_;
  std::unique_ptr<StreamCallbacks> callbacks_;
  StreamConfig config_;
  snd_pcm_uframes_t period_;
  std::vector<std::uint8_t> buffer_;
  // Set by the destroying thread and read by the playback thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class AlsaDevice final : public OutputDeviceHandle {
 public:
  AlsaDevice(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}

  DeviceResult<std::string> native_id() const override { return id_; }
  std::string name() const override { return name_; }

  // ALSA has no default configuration: the rate nearest 48 kHz and stereo when served.
  DeviceResult<DefaultConfig> default_config() const override {
    // Non-blocking, so a PCM in use answers with an error instead of making the query wait for it.
    auto opened = Pcm::open(id_, SND_PCM_NONBLOCK);
    if (failed(opened)) return std::get<1>(opened);
    auto& pcm = *std::get<0>(opened);
    unsigned rate = 48'000;
    // Narrows the space to the chosen rate, so the channel limits read below are those available
    // at that rate.
    if (int e = snd_pcm_hw_params_set_rate_near(pcm.pcm, pcm.params, &rate, nullptr); e < 0) {
      return failure_from(e);
    }
    unsigned low = 0, high = 0;
    snd_pcm_hw_params_get_channels_min(pcm.params, &low);
    snd_pcm_hw_params_get_channels_max(pcm.params, &high);
    // A device with 1 channel gives 1, one with 4 to 8 gives 4, and one with 1 to 8 gives 2.
    const unsigned channels = std::clamp(2u, low, high);
    return DefaultConfig{rate, static_cast<std::uint16_t>(channels)};
  }

  DeviceResult<std::vector<OutputConfigRange>> configs() const override {
    auto opened = Pcm::open(id_, SND_PCM_NONBLOCK);
    if (failed(opened)) return std::get<1>(opened);
    auto& pcm = *std::get<0>(opened);
    unsigned channels_min = 0, channels_max = 0, rate_min = 0, rate_max = 0;
    snd_pcm_uframes_t period_min = 0, period_max = 0;
    snd_pcm_hw_params_get_channels_min(pcm.params, &channels_min);
    snd_pcm_hw_params_get_channels_max(pcm.params, &channels_max);
    snd_pcm_hw_params_get_rate_min(pcm.params, &rate_min, nullptr);
    snd_pcm_hw_params_get_rate_max(pcm.params, &rate_max, nullptr);
    // Without both limits the ranges are still listed, with their buffer bounds left empty.
    const bool periods_known =
        snd_pcm_hw_params_get_period_size_min(pcm.params, &period_min, nullptr) == 0 &&
        snd_pcm_hw_params_get_period_size_max(pcm.params, &period_max, nullptr) == 0;
    std::vector<OutputConfigRange> ranges;
    // Keeps the list short for plugins that accept huge channel counts: 1 to 10,000 lists 1 to 8.
    // A device starting above the limit still gets its minimum: 10 to 12 lists only 10.
    const unsigned channels_last =
        std::min<unsigned>(channels_max, std::max<unsigned>(channels_min, listed_channels_limit));
    for (const auto& pair : formats) {
      // Testing a format does not narrow the space, so the rate and period limits read above are
      // shared by every format rather than measured for each.
      if (snd_pcm_hw_params_test_format(pcm.pcm, pcm.params, pair.alsa) != 0) continue;
      for (unsigned c = std::max(1u, channels_min); c <= channels_last; ++c) {
        OutputConfigRange range{static_cast<std::uint16_t>(c),
                                rate_min,
                                rate_max,
                                std::nullopt,
                                std::nullopt,
                                pair.engine};
        if (periods_known) {
          range.min_buffer = static_cast<std::uint32_t>(period_min);
          range.max_buffer =
              static_cast<std::uint32_t>(std::min<snd_pcm_uframes_t>(period_max, UINT32_MAX));
        }
        ranges.push_back(range);
      }
    }
    return ranges;
  }

  DeviceResult<std::unique_ptr<DeviceStream>> build_stream(
      const StreamConfig& config, std::unique_ptr<StreamCallbacks> callbacks,
      std::chrono::milliseconds) override {
    // Mode 0 opens in blocking mode; AlsaStream relies on it, since the blocking write is what
    // paces its loop.
    auto opened = Pcm::open(id_, 0);
    if (failed(opened)) return std::get<1>(opened);
    auto pcm = std::move(std::get<0>(opened));
    auto* p = pcm->params;
    unsigned rate = config.rate;
    // A player's period unless a fixed size was asked for, capped at the engine's largest block;
    // through the pulse plugin the period is the sink latency the stream asks for.
    const auto player_period = static_cast<std::uint32_t>(static_cast<std::uint64_t>(config.rate) *
                                                          player_sink_latency_us / 1'000'000);
    snd_pcm_uframes_t period = config.buffer.fixed_frames.value_or(std::max(1u, player_period));
    period = std::min<snd_pcm_uframes_t>(period, 16'384);
    // Each step narrows the same space, and the first failure skips the later ones. Access,
    // format, channels and rate must match exactly, while period and buffer sizes may settle on
    // the nearest value.
    int e = snd_pcm_hw_params_set_access(pcm->pcm, p, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (e >= 0) e = snd_pcm_hw_params_set_format(pcm->pcm, p, alsa_format(config.format));
    if (e >= 0) e = snd_pcm_hw_params_set_channels(pcm->pcm, p, config.channels);
    // Turns off ALSA's own resampling, so a rate the device does not run at is refused instead of
    // converted.
    if (e >= 0) e = snd_pcm_hw_params_set_rate_resample(pcm->pcm, p, 0);
    if (e >= 0) e = snd_pcm_hw_params_set_rate(pcm->pcm, p, rate, 0);
    if (e >= 0) e = snd_pcm_hw_params_set_period_size_near(pcm->pcm, p, &period, nullptr);
    // Four periods of queue: a period of 960 frames asks for 3,840, or 80 ms at 48,000 Hz.
    snd_pcm_uframes_t total = period * 4;
    if (e >= 0) e = snd_pcm_hw_params_set_buffer_size_near(pcm->pcm, p, &total);
    if (e >= 0) e = snd_pcm_hw_params(pcm->pcm, p);
    // The period is read back because the device may have moved it while the buffer size was being
    // settled.
    if (e >= 0) e = snd_pcm_hw_params_get_period_size(p, &period, nullptr);
    if (e < 0) return failure_from(e);
    // Capped again, since the nearest size can exceed the request. This value sizes AlsaStream's
    // buffer and is what callback_frames() reports.
    period = std::min<snd_pcm_uframes_t>(period, 16'384);
    snd_pcm_sw_params_t* software = nullptr;
    snd_pcm_sw_params_alloca(&software);
    snd_pcm_sw_params_current(pcm->pcm, software);
    // Playback starts once one period is queued, without waiting for the whole buffer to fill.
    snd_pcm_sw_params_set_start_threshold(pcm->pcm, software, period);
    snd_pcm_sw_params_set_avail_min(pcm->pcm, software, period);
    if (e = snd_pcm_sw_params(pcm->pcm, software); e < 0) return failure_from(e);
    return std::unique_ptr<DeviceStream>(
        std::make_unique<AlsaStream>(std::move(pcm), std::move(callbacks), config, period));
  }

 private:
  std::string id_;
  std::string name_;
};

class AlsaBackend final : public OutputBackend {
 public:
  // Output-capable PCMs of the hints in their order, with the system default first when the
  // hints leave it out.
  DeviceResult<DeviceList> devices() const override {
    void** hints = nullptr;
    if (int e = snd_device_name_hint(-1, "pcm", &hints); e < 0) return failure_from(e);
    DeviceList list;
    bool has_default = false;
    for (void** hint = hints; *hint; ++hint) {
      char* name = snd_device_name_get_hint(*hint, "NAME");
      char* description = snd_device_name_get_hint(*hint, "DESC");
      char* direction = snd_device_name_get_hint(*hint, "IOID");
      // ALSA leaves IOID out for a PCM that works in both directions, so a missing value counts as
      // output.
      if (name && (!direction || std::string_view(direction) == "Output")) {
        std::string shown = description ? description : name;
        // A description can span several lines; the first is kept as the name. Without a line
        // break, find() gives npos and the whole text stays.
        shown = shown.substr(0, shown.find('\n'));
        has_default = has_default || std::string_view(name) == system_default;
        list.push_back(std::make_unique<AlsaDevice>(name, shown));
      }
      // Hint strings are allocated for the caller. Any of them may be null, which free() accepts.
      free(name);
      free(description);
      free(direction);
    }
    snd_device_name_free_hint(hints);
    if (!has_default) {
      // Keeps the default in the list, where resolve_output_device looks it up by key.
      list.insert(list.begin(), std::make_unique<AlsaDevice>(system_default, "Sortie par défaut"));
    }
    return list;
  }

  DeviceResult<std::unique_ptr<OutputDeviceHandle>> default_device() const override {
    return std::unique_ptr<OutputDeviceHandle>(
        std::make_unique<AlsaDevice>(system_default, "Sortie par défaut"));
  }

  bool follows_system_default() const override { return true; }
  std::unique_ptr<DefaultOutputProbe> default_output_probe() const override {
    return make_pulse_default_probe();
  }
  std::unique_ptr<OutputLatencyHold> hold_player_latency() const override {
    return make_pulse_latency_hold();
  }
};

}  // namespace

std::shared_ptr<OutputBackend> make_alsa_backend() {
  return std::make_shared<AlsaBackend>();
}

std::shared_ptr<const OutputHosts> OutputHosts::system() {
  // Built once, on first use, and shared by all later callers; C++ makes this initialisation
  // thread-safe.
  static const auto hosts = std::make_shared<const OutputHosts>(OutputHosts{make_alsa_backend()});
  return hosts;
}

}  // namespace velmiran::audio
