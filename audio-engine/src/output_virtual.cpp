/*
 * An output host held in memory: its devices come from a list and its streams append what the
 * callbacks write to a VirtualCapture. In clocked mode each playing stream has a thread that calls
 * back on a monotonic schedule; otherwise pump() drives the newest live stream by hand. Device
 * handles, probes and the host share one state under one mutex. That state refers to streams
 * weakly, so their owner alone decides when they close, while captures can outlive them.
 */
#include "audio_engine/output_virtual.hpp"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "audio_engine/output_stream.hpp"

namespace velmiran::audio {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Splits the time since the clock's epoch: 1.5 s becomes 1 second and 500,000,000 ns. ns_of is the
// inverse.
StreamInstant instant_of(SteadyClock::time_point at) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
  return {static_cast<std::int64_t>(ns.count() / 1'000'000'000),
          static_cast<std::uint32_t>(ns.count() % 1'000'000'000)};
}

std::uint64_t ns_of(StreamInstant at) {
  return static_cast<std::uint64_t>(at.seconds) * 1'000'000'000ull + at.nanoseconds;
}

// One open stream: its callbacks and what it played. Shared with the host for pumping and
// error injection.
struct StreamCore {
  std::unique_ptr<StreamCallbacks> callbacks;
  StreamConfig config;
  std::uint32_t period_frames = 512;
  std::chrono::nanoseconds latency{};
  std::shared_ptr<VirtualCapture> capture = std::make_shared<VirtualCapture>();

  // One call of the callbacks; the capture is written after the callback returned.
  void call(std::vector<std::uint8_t>& buffer, std::size_t samples, StreamInstant callback,
            StreamInstant playback) {
    {
      // The scope covers the callback alone; the lock and the growing capture vector below stay
      // outside it.
      RealtimeScope scope;
      callbacks->on_data(buffer.data(), samples, callback, playback);
    }
    std::lock_guard lock(capture->mutex);
    // Copies only the bytes of `samples`, since the buffer may be longer, as in pump().
    capture->bytes.insert(
        capture->bytes.end(), buffer.begin(),
        buffer.begin() + static_cast<std::ptrdiff_t>(samples * sample_bytes(config.format)));
    capture->callback_ns.push_back(ns_of(callback));
    ++capture->callbacks;
  }
};

}  // namespace

struct VirtualOutput::Shared {
  mutable std::mutex mutex;
  std::vector<VirtualDevice> devices;
  std::optional<std::string> default_id;
  // Weak, so an entry expires when its stream is destroyed; expired entries stay in the list and
  // are skipped.
  std::vector<std::weak_ptr<StreamCore>> streams;
  // A strong reference: the capture can still be read after the stream has closed.
  std::shared_ptr<VirtualCapture> latest;
  std::size_t built = 0;
  // Counts refused opens too, while `built` counts only successful ones.
  std::size_t attempts = 0;

  // Returns a copy, so the caller needs no lock to use it. None for an index past the end is what
  // ends the loop in devices().
  std::optional<VirtualDevice> find(std::size_t index) const {
    std::lock_guard lock(mutex);
    if (index >= devices.size()) return std::nullopt;
    return devices[index];
  }
};

namespace {

class VirtualStream final : public DeviceStream {
 public:
  VirtualStream(std::shared_ptr<StreamCore> core, bool clocked)
      : core_(std::move(core)), clocked_(clocked) {}
  // The thread is joined before the callbacks are destroyed, so it cannot call into them
  // afterwards. The join may take about a period, because the flag is checked once per cycle.
  ~VirtualStream() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    core_->capture->running = false;
    core_->callbacks.reset();  // on the destroying thread, as the device layer promises
  }

  std::optional<DeviceFailure> play() override {
    // Set before the thread starts, so the first callback already finds the capture running.
    core_->capture->started = SteadyClock::now();
    core_->capture->running = true;
    if (clocked_) thread_ = std::thread([this] { run(); });
    return std::nullopt;
  }
  std::optional<std::uint32_t> callback_frames() const override { return core_->period_frames; }

 private:
  // Calls back every period on an absolute schedule; the instants are the schedule's.
  void run() {
    name_current_thread("audio-virtual");
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(core_->period_frames) *
                                     core_->config.channels * sample_bytes(core_->config.format));
    // Whole nanoseconds, rounded down: 512 frames at 48,000 Hz give 10,666,666 ns.
    const auto period =
        std::chrono::nanoseconds(1'000'000'000ull * core_->period_frames / core_->config.rate);
    auto next = SteadyClock::now();
    while (!stop_) {
      core_->call(buffer, static_cast<std::size_t>(core_->period_frames) * core_->config.channels,
                  instant_of(next), instant_of(next + core_->latency));
      // Advances from the previous deadline, not from the present time, so a late callback does
      // not shift the later ones. Deadlines already past return at once, and the missed calls are
      // caught up.
      next += period;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch());
      const timespec until{static_cast<time_t>(ns.count() / 1'000'000'000),
                           static_cast<long>(ns.count() % 1'000'000'000)};
      // clock_nanosleep returns the error itself and does not set errno. As the deadline is
      // absolute, a wait broken by a signal can restart unchanged.
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
      }
    }
  }

  std::shared_ptr<StreamCore> core_;
  bool clocked_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Holds a copy of the device description: a later set_device() or set_devices() does not change
// handles already given out.
class VirtualDeviceHandle final : public OutputDeviceHandle {
 public:
  VirtualDeviceHandle(VirtualDevice device, std::shared_ptr<VirtualOutput::Shared> shared,
                      bool clocked)
      : device_(std::move(device)), shared_(std::move(shared)), clocked_(clocked) {}

  DeviceResult<std::string> native_id() const override {
    if (device_.unreadable_id) {
      return DeviceFailure{DeviceErrorKind::device_gone, {}};
    }
    return device_.id;
  }
  std::string name() const override { return device_.name; }
  DeviceResult<DefaultConfig> default_config() const override { return device_.default_config; }
  DeviceResult<std::vector<OutputConfigRange>> configs() const override { return device_.configs; }

  DeviceResult<std::unique_ptr<DeviceStream>> build_stream(
      const StreamConfig& config, std::unique_ptr<StreamCallbacks> callbacks,
      std::chrono::milliseconds) override {
    std::lock_guard lock(shared_->mutex);
    ++shared_->attempts;
    // The attempt is already counted here. Returning destroys the callbacks, which for a player
    // hands its writer back.
    if (device_.refuse_open) return *device_.refuse_open;
    auto core = std::make_shared<StreamCore>();
    core->callbacks = std::move(callbacks);
    core->config = config;
    // A fixed size in the request wins over the device's own period.
    core->period_frames = config.buffer.fixed_frames.value_or(device_.period_frames);
    core->latency = device_.latency;
    core->capture->config = config;
    shared_->streams.push_back(core);
    shared_->latest = core->capture;
    ++shared_->built;
    return std::unique_ptr<DeviceStream>(std::make_unique<VirtualStream>(core, clocked_));
  }

 private:
  VirtualDevice device_;
  std::shared_ptr<VirtualOutput::Shared> shared_;
  bool clocked_;
};

class VirtualDefaultProbe final : public DefaultOutputProbe {
 public:
  explicit VirtualDefaultProbe(std::shared_ptr<VirtualOutput::Shared> shared)
      : shared_(std::move(shared)) {}
  std::optional<std::string> current() override {
    std::lock_guard lock(shared_->mutex);
    return shared_->default_id;
  }

 private:
  std::shared_ptr<VirtualOutput::Shared> shared_;
};

}  // namespace

VirtualOutput::VirtualOutput(bool clocked)
    : clocked_(clocked), shared_(std::make_shared<Shared>()) {}

// Streams already open keep running. `default_id` need not name a listed device; default_device()
// then finds none.
void VirtualOutput::set_devices(std::vector<VirtualDevice> devices,
                                std::optional<std::string> default_id) {
  std::lock_guard lock(shared_->mutex);
  shared_->devices = std::move(devices);
  shared_->default_id = std::move(default_id);
}

void VirtualOutput::set_default(std::optional<std::string> default_id) {
  std::lock_guard lock(shared_->mutex);
  shared_->default_id = std::move(default_id);
}

// Replaces every entry with the same id; an unknown id changes nothing.
void VirtualOutput::set_device(const VirtualDevice& device) {
  std::lock_guard lock(shared_->mutex);
  for (auto& d : shared_->devices) {
    if (d.id == device.id) d = device;
  }
}

void VirtualOutput::inject_error(DeviceErrorKind kind) {
  std::vector<std::shared_ptr<StreamCore>> open;
  {
    // Live streams are collected under the lock but called after its release, so an error callback
    // that comes back to this host does not deadlock.
    std::lock_guard lock(shared_->mutex);
    for (auto& weak : shared_->streams) {
      if (auto core = weak.lock()) open.push_back(std::move(core));
    }
  }
  for (auto& core : open) {
    if (core->capture->running) core->callbacks->on_error(kind);
  }
}

bool VirtualOutput::pump(std::size_t samples, StreamInstant callback, StreamInstant playback) {
  std::shared_ptr<StreamCore> core;
  {
    std::lock_guard lock(shared_->mutex);
    // Searches from the newest stream and skips closed ones. If the newest live stream is not
    // playing, pump() returns false without trying an older one.
    for (auto it = shared_->streams.rbegin(); it != shared_->streams.rend() && !core; ++it) {
      core = it->lock();
    }
  }
  if (!core || !core->capture->running) return false;
  // The spare 8 bytes keep the buffer non-empty even for zero samples; they are not captured.
  std::vector<std::uint8_t> buffer(samples * sample_bytes(core->config.format) + 8);
  core->call(buffer, samples, callback, playback);
  return true;
}

std::shared_ptr<VirtualCapture> VirtualOutput::latest_capture() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->latest;
}

std::size_t VirtualOutput::streams_built() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->built;
}

std::size_t VirtualOutput::open_attempts() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->attempts;
}

DeviceResult<DeviceList> VirtualOutput::devices() const {
  DeviceList list;
  for (std::size_t i = 0;; ++i) {
    auto device = shared_->find(i);
    if (!device) break;
    list.push_back(std::make_unique<VirtualDeviceHandle>(std::move(*device), shared_, clocked_));
  }
  return list;
}

DeviceResult<std::unique_ptr<OutputDeviceHandle>> VirtualOutput::default_device() const {
  // The mutex is not recursive, so the loop reads the list directly; find() would lock it again.
  std::lock_guard lock(shared_->mutex);
  if (!shared_->default_id) return std::unique_ptr<OutputDeviceHandle>();
  for (const auto& device : shared_->devices) {
    if (device.id == *shared_->default_id) {
      return std::unique_ptr<OutputDeviceHandle>(
          std::make_unique<VirtualDeviceHandle>(device, shared_, clocked_));
    }
  }
  // A null handle is a successful answer meaning that there is no default device.
  return std::unique_ptr<OutputDeviceHandle>();
}

std::unique_ptr<DefaultOutputProbe> VirtualOutput::default_output_probe() const {
  return std::make_unique<VirtualDefaultProbe>(shared_);
}

// Meaningful only for an f32 stream with both indices below the channel count. With four channels
// the stride is 16 bytes, and index 3 is read at byte 12 of each frame. An incomplete last frame
// is left out.
std::vector<std::pair<float, float>> VirtualCapture::f32_frames(std::uint16_t left,
                                                                std::uint16_t right) {
  std::lock_guard lock(mutex);
  std::vector<std::pair<float, float>> frames;
  const std::size_t stride = config.channels * sizeof(float);
  for (std::size_t at = 0; at + stride <= bytes.size(); at += stride) {
    float l, r;
    std::memcpy(&l, bytes.data() + at + left * sizeof(float), sizeof l);
    std::memcpy(&r, bytes.data() + at + right * sizeof(float), sizeof r);
    frames.emplace_back(l, r);
  }
  return frames;
}

// 4096 captured bytes of stereo f32 make 512 frames.
std::size_t VirtualCapture::frames_played() {
  std::lock_guard lock(mutex);
  return bytes.size() / (config.channels * sample_bytes(config.format));
}

}  // namespace velmiran::audio
