#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio_engine/output_callback.hpp"
#include "audio_engine/output_device.hpp"
#include "audio_engine/output_health.hpp"
#include "audio_engine/playback.hpp"
#include "audio_engine/spsc.hpp"
#include "audio_engine/thread_name.hpp"

// Opening an output stream from a selection, the watcher of the system default output, and
// the retry and rebuild rules shared by the controller's probe stream and players' streams.
namespace velmiran::audio {

// A thread "native-audio-de" (from "native-audio-default") that polls the system default output
// every 250 ms and marks the stream for a rebuild (severity 1, stopped) when it moved away from
// `opened`. The probe moves to the thread. Stopping it joins the thread.
class DefaultOutputWatcher {
 public:
  DefaultOutputWatcher(std::unique_ptr<DefaultOutputProbe> probe, std::optional<std::string> opened,
                       std::shared_ptr<OutputHealth> health,
                       std::chrono::milliseconds period = std::chrono::milliseconds(250));
  ~DefaultOutputWatcher();
  DefaultOutputWatcher(const DefaultOutputWatcher&) = delete;
  DefaultOutputWatcher& operator=(const DefaultOutputWatcher&) = delete;

 private:
  void run(std::unique_ptr<DefaultOutputProbe> probe, std::optional<std::string> opened,
           std::shared_ptr<OutputHealth> health, std::chrono::milliseconds period);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // under mutex_
  std::thread thread_;
};

class OutputStreamHandle {
 public:
  OutputStreamHandle(std::unique_ptr<DeviceStream> stream, EffectiveOutput effective,
                     std::shared_ptr<OutputHealth> health,
                     std::shared_ptr<SpscSlot<WriterState>> returns);
  // Stops the watcher, then the stream, then frees the returned writer on this thread.
  ~OutputStreamHandle();
  OutputStreamHandle(const OutputStreamHandle&) = delete;
  OutputStreamHandle& operator=(const OutputStreamHandle&) = delete;

  const EffectiveOutput& effective() const { return effective_; }
  std::shared_ptr<OutputHealth> health() const { return health_; }
  std::optional<DeviceFailure> start() { return stream_->play(); }
  void set_watcher(std::unique_ptr<DefaultOutputWatcher> watcher) { watcher_ = std::move(watcher); }

 private:
  std::unique_ptr<DefaultOutputWatcher> watcher_;
  std::unique_ptr<DeviceStream> stream_;
  EffectiveOutput effective_;
  std::shared_ptr<OutputHealth> health_;
  std::shared_ptr<SpscSlot<WriterState>> returns_;  // player streams only
};

using OutputStream = std::unique_ptr<OutputStreamHandle>;

Status check_output_selection(const OutputSelection& selection,
                              const OutputCapabilities& capabilities);
// Opens and starts a stream; a player's renderer is moved into its callback (and released on
// failure).
Result<OutputStream> open_output_stream(const OutputHosts& hosts, const OutputSelection& selection,
                                        std::optional<PlaybackRenderer> player);

// ---- retry and rebuild ----------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// Attempts for 1 s, 100 ms apart; the stop flag (when given) ends the retries.
template <class T>
Result<T> open_with_retry(const std::function<Result<T>()>& attempt,
                          const std::atomic<bool>* stop = nullptr) {
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  while (true) {
    auto result = attempt();
    if (result.ok()) return result;
    if (stop && stop->load()) return result;
    if (Clock::now() >= deadline) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

Result<OutputStream> open_probe_stream(const OutputHosts& hosts, const OutputSelection& selection);

// 0 running; 1 change of rate, format or default output; 2 driver error; 3 disconnection.
std::uint8_t rebuild_cause(const OutputHealth& health);
// Allows a rebuild or gives the error that ends the stream's owner. `history` holds the
// instants of accepted rebuilds; at most 5 within 10 s.
Status check_stream_rebuild(std::vector<Clock::time_point>& history, std::uint8_t cause,
                            const OutputSelection& selection, Clock::time_point now = Clock::now());

// The selection's device and its configurations.
Result<OutputCapabilities> query_output_capabilities(const OutputHosts& hosts,
                                                     const OutputSelection& selection);

}  // namespace velmiran::audio
