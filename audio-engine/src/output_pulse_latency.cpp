#include <pulse/pulseaudio.h>

#include "audio_engine/output_alsa.hpp"

namespace velmiran::audio {
namespace {

constexpr pa_usec_t reconnect_after_us = 3'000'000;

// An idle sink renders as far ahead as its largest latency (2 s for PulseAudio's null sink) and
// may not take back what it rendered when a stream arrives: a player's first sample then waits
// behind it. A corked stream asking for a short latency keeps the sink rendering in short blocks;
// it carries no data and does not keep the sink from suspending. Everything below runs on the
// main loop's thread, or under its lock.
class PulseLatencyHold final : public OutputLatencyHold {
 public:
  PulseLatencyHold() : loop_(pa_threaded_mainloop_new()) {
    if (!loop_) return;
    pa_threaded_mainloop_set_name(loop_, "audio-latency");
    pa_threaded_mainloop_lock(loop_);
    connect();
    pa_threaded_mainloop_unlock(loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      disconnect();
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }

  ~PulseLatencyHold() override {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    disconnect();
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  PulseLatencyHold(const PulseLatencyHold&) = delete;
  PulseLatencyHold& operator=(const PulseLatencyHold&) = delete;

 private:
  pa_mainloop_api* api() { return pa_threaded_mainloop_get_api(loop_); }

  void connect() {
    context_ = pa_context_new(api(), "velmiran");
    if (!context_) return retry_later();
    pa_context_set_state_callback(context_, on_context_state, this);
    pa_context_set_subscribe_callback(context_, on_server_event, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) retry_later();
  }

  void disconnect() {
    if (retry_) {
      api()->time_free(retry_);
      retry_ = nullptr;
    }
    close_stream();
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  // A new connection after a pause; the context is not released inside its own callback.
  void retry_later() {
    if (retry_) return;
    timeval at{};
    pa_timeval_add(pa_gettimeofday(&at), reconnect_after_us);
    retry_ = api()->time_new(api(), &at, on_retry, this);
  }

  static void on_retry(pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
    auto* self = static_cast<PulseLatencyHold*>(data);
    self->disconnect();
    self->connect();
  }

  static void on_context_state(pa_context* context, void* data) {
    auto* self = static_cast<PulseLatencyHold*>(data);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY:
        pa_operation_unref(
            pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr));
        self->open_stream();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        self->retry_later();
        break;
      default:
        break;
    }
  }

  // The default sink may have changed: the stream moves to it.
  static void on_server_event(pa_context*, pa_subscription_event_type_t, std::uint32_t,
                              void* data) {
    auto* self = static_cast<PulseLatencyHold*>(data);
    self->close_stream();
    self->open_stream();
  }

  static void on_stream_state(pa_stream* stream, void* data) {
    const auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      static_cast<PulseLatencyHold*>(data)->retry_later();
    }
  }

  void open_stream() {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48'000, 2};
    stream_ = pa_stream_new(context_, "Latence du lecteur", &format, nullptr);
    if (!stream_) return retry_later();
    pa_stream_set_state_callback(stream_, on_stream_state, this);
    // With an adjusted latency the server asks the sink for (tlength − 2 × minreq) / 2.
    const auto minreq =
        static_cast<std::uint32_t>(pa_usec_to_bytes(player_sink_latency_us, &format));
    const pa_buffer_attr wanted{static_cast<std::uint32_t>(-1), 4 * minreq,
                                static_cast<std::uint32_t>(-1), minreq,
                                static_cast<std::uint32_t>(-1)};
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, nullptr, &wanted, flags, nullptr, nullptr) < 0) {
      close_stream();
      retry_later();
    }
  }

  void close_stream() {
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  pa_threaded_mainloop* loop_;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  pa_time_event* retry_ = nullptr;
};

}  // namespace

std::unique_ptr<OutputLatencyHold> make_pulse_latency_hold() {
  return std::make_unique<PulseLatencyHold>();
}

}  // namespace velmiran::audio
