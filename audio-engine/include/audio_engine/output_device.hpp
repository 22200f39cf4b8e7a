#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio_engine/error.hpp"
#include "audio_engine/output_records.hpp"

// The engine's device layer: one interface that every back end fills in (ALSA, the clock-driven
// virtual output, the test's scripted fake).
//
// Contract:
// - `OutputBackend` is one host. Every call enumerates afresh; nothing is cached between calls.
//   Calls run on the caller's thread (controller or session thread) and may block briefly.
// - `OutputDeviceHandle::build_stream` makes a stopped stream that owns the callbacks; `play`
//   starts it. From then on the back end calls `StreamCallbacks::on_data` on its own real-time
//   thread, never concurrently for one stream, and `on_error` from any of its threads. Both must
//   not allocate, lock or wait.
// - `on_data` gets the whole interleaved device buffer: `samples` counts samples (not frames)
//   of the stream's sample format, and two instants on the stream's clock: when the call began
//   and when the buffer's first frame leaves the output. The playback instant never goes back.
// - Destroying a `DeviceStream` stops the callbacks before it returns, then destroys them on the
//   destroying thread.
namespace velmiran::audio {

enum class DeviceErrorKind : std::uint8_t {
  busy,
  route_changed,
  device_gone,
  host_gone,
  invalid_argument,
  permission_denied,
  realtime_refused,
  resource_limit,
  config_invalidated,
  config_unsupported,
  operation_unsupported,
  xrun,
  unclassified,
  other
};

struct DeviceFailure {
  DeviceErrorKind kind = DeviceErrorKind::other;
  std::string message;  // in French for the user; empty: the kind's own text
};

// What the user reads when an output is not there: the system's default one, or one chosen by
// its key.
inline constexpr const char* no_default_output_text =
    "Aucune sortie par défaut disponible pour ce système audio.";
inline constexpr const char* chosen_output_gone_text =
    "La sortie choisie est déconnectée. Rebranchez-la ou choisissez une autre sortie.";

template <class T>
using DeviceResult = std::variant<T, DeviceFailure>;

AudioError audio_error_from_device(const DeviceFailure& failure);

template <class T>
bool failed(const DeviceResult<T>& result) {
  return result.index() == 1;
}

std::size_t sample_bytes(SampleFormat format);  // bytes of one sample in the device buffer

// Marks the calling thread as inside a stream's data callback while it lives. Back ends wrap
// every `on_data` call in one; the engine's tests count allocations, frees, locks and waits
// made inside.
class RealtimeScope {
 public:
  RealtimeScope();
  ~RealtimeScope();
  RealtimeScope(const RealtimeScope&) = delete;
  RealtimeScope& operator=(const RealtimeScope&) = delete;
};
bool in_realtime_callback();

// An instant on a stream's clock.
struct StreamInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

struct StreamConfig {
  std::uint16_t channels = 2;
  std::uint32_t rate = 48'000;
  BufferRequest buffer;
  SampleFormat format = SampleFormat::f32;
};

struct DefaultConfig {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
};

class StreamCallbacks {
 public:
  virtual ~StreamCallbacks() = default;
  virtual void on_data(void* samples, std::size_t count, StreamInstant callback,
                       StreamInstant playback) = 0;
  virtual void on_error(DeviceErrorKind kind) = 0;
};

class DeviceStream {
 public:
  virtual ~DeviceStream() = default;
  virtual std::optional<DeviceFailure> play() = 0;
  // Frames of one callback, when the back end can tell.
  virtual std::optional<std::uint32_t> callback_frames() const = 0;
};

class OutputDeviceHandle {
 public:
  virtual ~OutputDeviceHandle() = default;
  // The native identifier on the host (the key without "host:").
  virtual DeviceResult<std::string> native_id() const = 0;
  virtual std::string name() const = 0;
  virtual DeviceResult<DefaultConfig> default_config() const = 0;
  virtual DeviceResult<std::vector<OutputConfigRange>> configs() const = 0;
  virtual DeviceResult<std::unique_ptr<DeviceStream>> build_stream(
      const StreamConfig& config, std::unique_ptr<StreamCallbacks> callbacks,
      std::chrono::milliseconds timeout) = 0;
};

using DeviceList = std::vector<std::unique_ptr<OutputDeviceHandle>>;

class OutputBackend {
 public:
  virtual ~OutputBackend() = default;
  virtual DeviceResult<DeviceList> devices() const = 0;
  // The host's default output; none when it has none.
  virtual DeviceResult<std::unique_ptr<OutputDeviceHandle>> default_device() const = 0;
  // Whether a stream opened without a device key follows the system's default output (and
  // gets a watcher that rebuilds it when that default moves).
  virtual bool follows_system_default() const { return false; }
  // A reader of the system's default output for one watcher thread; none when the system
  // offers no way to read it (the watcher then only waits).
  virtual std::unique_ptr<class DefaultOutputProbe> default_output_probe() const { return nullptr; }
  // Keeps the system's default output at a player's latency while the hold lives; none when
  // the host's outputs need no such request.
  virtual std::unique_ptr<class OutputLatencyHold> hold_player_latency() const { return nullptr; }
};

// Asks the system's sound server, for as long as it lives, to run its default output at a
// player's latency, so that a player's first sample is not queued behind what an idle output
// rendered ahead.
class OutputLatencyHold {
 public:
  virtual ~OutputLatencyHold() = default;
};

// Reads which output the system plays to by default (for the ALSA host, the sound server's
// default sink); owned by one watcher thread.
class DefaultOutputProbe {
 public:
  virtual ~DefaultOutputProbe() = default;
  // The default output's id now; none when it cannot be read at this moment.
  virtual std::optional<std::string> current() = 0;
};

// The back ends the engine plays through, by host. Hosts without a back end answer
// hostUnavailable.
struct OutputHosts {
  std::shared_ptr<OutputBackend> alsa;

  static std::shared_ptr<const OutputHosts> system();
};

}  // namespace velmiran::audio
