#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio_engine/output_device.hpp"

// The virtual output: a host whose devices exist only in this process. A clocked device calls
// its stream back every period from its own thread, on an exact clock (callback instant = the
// period's scheduled start, playback instant = that + the configured latency) and captures
// what it played. A manual device is called back only when the test pumps it, with the
// instants the test chooses. Devices, the default, failures and the stream errors are scripted
// by the test, from any thread.
namespace velmiran::audio {

struct VirtualDevice {
  std::string id;  // native id; several devices may share one (ambiguous keys)
  std::string name;
  DefaultConfig default_config{48'000, 2};
  std::vector<OutputConfigRange> configs{{2, 8'000, 384'000, 16, 16'384, SampleFormat::f32}};
  std::uint32_t period_frames = 512;  // used when the stream asks for the default buffer
  std::chrono::nanoseconds latency{std::chrono::milliseconds(10)};
  bool unreadable_id = false;
  std::optional<DeviceFailure> refuse_open;  // every build_stream fails with it
};

// What one stream played: the device buffers as raw bytes, and the instants of each call.
struct VirtualCapture {
  std::mutex mutex;
  StreamConfig config;
  std::vector<std::uint8_t> bytes;  // under mutex
  std::vector<std::uint64_t> callback_ns;
  std::uint64_t callbacks = 0;
  std::chrono::steady_clock::time_point started;
  std::atomic<bool> running{false};

  // The played f32 stereo frames of channels (left, right) of an f32 stream.
  std::vector<std::pair<float, float>> f32_frames(std::uint16_t left = 0, std::uint16_t right = 1);
  std::size_t frames_played();
};

class VirtualOutput final : public OutputBackend {
 public:
  explicit VirtualOutput(bool clocked = true);

  void set_devices(std::vector<VirtualDevice> devices, std::optional<std::string> default_id);
  void set_default(std::optional<std::string> default_id);
  void set_device(const VirtualDevice& device);  // replaces the devices with that id
  // Every stream still open reports this error from its error path.
  void inject_error(DeviceErrorKind kind);
  // Manual devices: one call of the latest stream with a buffer of `samples` samples.
  // Returns false without a running stream.
  bool pump(std::size_t samples, StreamInstant callback, StreamInstant playback);
  std::shared_ptr<VirtualCapture> latest_capture() const;
  std::size_t streams_built() const;
  std::size_t open_attempts() const;

  DeviceResult<DeviceList> devices() const override;
  DeviceResult<std::unique_ptr<OutputDeviceHandle>> default_device() const override;
  bool follows_system_default() const override { return true; }
  std::unique_ptr<DefaultOutputProbe> default_output_probe() const override;

  struct Shared;

 private:
  bool clocked_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace velmiran::audio
