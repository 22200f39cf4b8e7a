/*
 * Reads the name of the PulseAudio server's default sink. Each current() call connects if needed,
 * sends one server-info request and turns the main loop on the calling thread until the reply or a
 * deadline. Callbacks run inside that loop, so they need no lock. A lost connection shows up at
 * the next call, which builds a new context.
 */
#include <pulse/pulseaudio.h>

#include <chrono>

#include "audio_engine/output_alsa.hpp"

namespace velmiran::audio {
namespace {

using SteadyClock = std::chrono::steady_clock;
// Applies to connecting and to the reply separately, so a reading that has to connect first can
// take about 400 ms.
constexpr auto answer_wait = std::chrono::milliseconds(200);

// A libpulse context on a main loop iterated by the owning thread only; reconnects after the
// server went away. Without a server every reading is none.
class PulseDefaultProbe final : public DefaultOutputProbe {
 public:
  PulseDefaultProbe() : loop_(pa_mainloop_new()) {}
  ~PulseDefaultProbe() override {
    disconnect();
    pa_mainloop_free(loop_);
  }

  std::optional<std::string> current() override {
    if (!connected() && !connect()) return std::nullopt;
    Reply reply;
    pa_operation* operation = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* r = static_cast<Reply*>(data);
          r->done = true;
          // The name is copied because libpulse keeps `info` valid only during the callback.
          if (info && info->default_sink_name) r->sink = info->default_sink_name;
        },
        &reply);
    if (!operation) {
      disconnect();
      return std::nullopt;
    }
    iterate_until([&] { return reply.done || !connected(); });
    pa_operation_unref(operation);
    return reply.sink;
  }

 private:
  struct Reply {
    bool done = false;
    std::optional<std::string> sink;
  };

  template <class Done>
  void iterate_until(Done done) {
    const auto deadline = SteadyClock::now() + answer_wait;
    while (!done() && SteadyClock::now() < deadline) {
      // Each poll sleeps 10 ms at most, so the deadline is checked even when the server is silent.
      pa_mainloop_prepare(loop_, 10'000);  // µs
      pa_mainloop_poll(loop_);
      pa_mainloop_dispatch(loop_);
    }
  }

  bool connected() const { return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }

  bool connect() {
    disconnect();
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "velmiran-default-output");
    if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return false;
    }
    iterate_until([&] {
      const auto state = pa_context_get_state(context_);
      // A failed or terminated context ends the wait early.
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    return connected();
  }

  void disconnect() {
    if (!context_) return;
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  pa_mainloop* loop_;
  pa_context* context_ = nullptr;
};

}  // namespace

std::unique_ptr<DefaultOutputProbe> make_pulse_default_probe() {
  return std::make_unique<PulseDefaultProbe>();
}

}  // namespace velmiran::audio
