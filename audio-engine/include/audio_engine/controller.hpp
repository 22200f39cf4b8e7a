#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "audio_engine/bounded_queue.hpp"
#include "audio_engine/error.hpp"
#include "audio_engine/output_device.hpp"
#include "audio_engine/output_records.hpp"

// The engine controller: one thread ("native-audio-co", the 15 bytes Linux keeps of
// "native-audio-control") that owns the probe output (the stream on the output chosen in the
// settings, for the test tone and the completion sound while no player is open), the recording flag
// and the player-active flags. Every other thread talks to it through an `AudioController` handle:
// a request on a bounded queue of 32 and a one-shot reply.
namespace velmiran::audio {

namespace controller {
using Instant = std::chrono::steady_clock::time_point;

struct ListOutputs {
  AudioHost host;
  std::promise<Result<std::vector<OutputDevice>>> reply;
};
struct Capabilities {
  OutputSelection selection;
  std::promise<Result<OutputCapabilities>> reply;
};
struct ConfigureOutput {
  OutputSelection selection;
  std::uint64_t generation;
  std::promise<Result<AudioEngineSnapshot>> reply;
};
struct Snapshot {
  std::promise<Result<AudioEngineSnapshot>> reply;
};
struct TestOutput {
  std::promise<Status> reply;
};
struct PlayCompletionSound {
  OutputSelection selection;
  Instant requested_at;
  std::promise<Status> reply;
};
struct CloseProbe {
  std::uint64_t generation;
  std::promise<Status> reply;
};
struct RecordingActive {
  bool active;
  std::promise<Status> reply;
};
struct FilePlayerActive {
  bool active;
  std::promise<Status> reply;
};
struct ProjectPlayerActive {
  bool active;
  std::promise<Status> reply;
};
}  // namespace controller

using ControllerRequest =
    std::variant<controller::ListOutputs, controller::Capabilities, controller::ConfigureOutput,
                 controller::Snapshot, controller::TestOutput, controller::PlayCompletionSound,
                 controller::CloseProbe, controller::RecordingActive, controller::FilePlayerActive,
                 controller::ProjectPlayerActive>;

using RequestQueue = BoundedQueue<ControllerRequest>;
inline constexpr std::size_t controller_queue_capacity = 32;

enum class PlayerKind { file, project };

class AudioController {
 public:
  Result<std::vector<OutputDevice>> list_outputs(AudioHost host) const;
  Result<OutputCapabilities> output_capabilities(const OutputSelection& selection) const;
  Result<AudioEngineSnapshot> configure_output(const OutputSelection& selection,
                                               std::uint64_t generation) const;
  Result<AudioEngineSnapshot> snapshot() const;
  Status test_output() const;
  Status completion_sound(const OutputSelection& selection,
                          std::chrono::steady_clock::time_point requested_at) const;
  Status close_probe(std::uint64_t generation) const;
  Status recording_active(bool active) const;
  Status playback_active(PlayerKind kind, bool active) const;
  Status claim_output_generation(std::uint64_t generation) const;

  std::uint64_t output_generation() const { return generation_->load(); }

 private:
  friend Result<AudioController> start_controller(std::shared_ptr<const OutputHosts> hosts);
  using Senders = QueueProducers<ControllerRequest>;
  AudioController(std::shared_ptr<Senders> senders, std::shared_ptr<std::atomic<std::uint64_t>> g)
      : senders_(std::move(senders)),
        generation_(std::move(g)),
        recording_(std::make_shared<std::atomic<bool>>(false)) {}

  template <class R, class... Fields>
  auto send(bool wait, Fields... fields) const;

  std::shared_ptr<Senders> senders_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_;
  std::shared_ptr<std::atomic<bool>> recording_;
};

// Starts the controller thread (detached; it ends when every handle is gone).
Result<AudioController> start_controller(
    std::shared_ptr<const OutputHosts> hosts = OutputHosts::system());

// The process-wide controller, started by the first access; a failed start is kept and
// answered to every later access.
class ControllerCell {
 public:
  explicit ControllerCell(std::shared_ptr<const OutputHosts> hosts = OutputHosts::system())
      : hosts_(std::move(hosts)) {}
  Result<AudioController> get();

 private:
  std::shared_ptr<const OutputHosts> hosts_;
  std::once_flag once_;
  std::optional<Result<AudioController>> outcome_;
};

}  // namespace velmiran::audio
