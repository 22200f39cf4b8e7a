/*
 * Picks the hardware H.264 encoder family by reading the encoder list of the FFmpeg binary, then
 * proving each listed candidate with a short real encode. The thread body polls until a path to
 * FFmpeg resolves, runs the detection outside the lock, and stores the family in the shared
 * `HwAccelState`. Readers take the same lock and see Cpu until that store has happened.
 */
#include "ffmpeg/hwaccel.hpp"

#include <mutex>
#include <string>
#include <thread>

#include "ffmpeg/setup.hpp"
#include "ffmpeg/tool_run.hpp"
#include "log/file.hpp"
#include "log/utf8.hpp"

namespace velmiran {
namespace {

struct Candidate {
  std::string_view encoder;
  HwAccel family;
};

// Tried in this order; the first that encodes wins.
constexpr Candidate candidates[] = {
    {"h264_nvenc", HwAccel::nvenc},
    {"h264_qsv", HwAccel::qsv},
    {"h264_amf", HwAccel::amf},
};

// Half a second of black 320x240 frames at 10 fps into the null muxer.
bool test_encode_passes(const std::filesystem::path& ffmpeg, std::string_view encoder,
                        std::chrono::milliseconds time_limit) {
  std::string spawn_error;
  // A listed encoder is only compiled into FFmpeg; its hardware or driver may still be absent, so
  // frames really have to be encoded. 0.5 s at 10 fps makes five frames, and the null muxer leaves
  // no file behind.
  const auto run = platform::run_to_end(
      {ffmpeg.string(), "-hide_banner", "-f", "lavfi", "-i", "color=black:s=320x240:d=0.5:r=10",
       "-c:v", std::string(encoder), "-f", "null", "-"},
      time_limit, spawn_error);
  return spawn_error.empty() && succeeded(run);
}

}  // namespace

std::string_view hwaccel_name(HwAccel family) {
  switch (family) {
    case HwAccel::videotoolbox:
      return "Videotoolbox";
    case HwAccel::nvenc:
      return "Nvenc";
    case HwAccel::qsv:
      return "Qsv";
    case HwAccel::amf:
      return "Amf";
    case HwAccel::cpu:
      break;
  }
  return "Cpu";
}

HwAccel detect_hw_encoder(const std::filesystem::path& ffmpeg, DetectionLimits limits) {
  std::string spawn_error;
  // The listing's exit status is not consulted: what it printed is the listing.
  const auto listing = platform::run_to_end({ffmpeg.string(), "-hide_banner", "-encoders"},
                                            limits.listing, spawn_error);
  if (!spawn_error.empty()) return HwAccel::cpu;
  const auto encoders = log::decode_utf8_lossy(listing.stdout_text);
  for (const auto& candidate : candidates) {
    // The name is searched as plain text in the listing, and `&&` spares an unlisted candidate its
    // test run.
    if (encoders.find(candidate.encoder) != std::string::npos &&
        test_encode_passes(ffmpeg, candidate.encoder, limits.test_encode)) {
      return candidate.family;
    }
  }
  return HwAccel::cpu;
}

HwAccel hwaccel_current(HwAccelState& state) {
  std::lock_guard lock(state.lock);
  return state.detected.value_or(HwAccel::cpu);
}

HwAccel detect_and_store(shell::App& app,
                         const std::function<std::optional<std::filesystem::path>()>& ffmpeg,
                         DetectionPolling polling, DetectionLimits limits) {
  auto family = HwAccel::cpu;
  for (int failures = 0;;) {
    if (const auto path = ffmpeg()) {
      family = detect_hw_encoder(*path, limits);
      break;
    }
    // With the defaults, failures 1 to 600 are each followed by a 500 ms pause, 300 s in all;
    // failure 601 leaves the loop with `family` still Cpu.
    if (++failures > polling.max_failures) break;
    std::this_thread::sleep_for(polling.interval);
  }
  log::info("velmiran::hwaccel",
            "[hwaccel] detected encoder: " + std::string(hwaccel_name(family)));
  if (auto* state = app.try_state<HwAccelState>()) {
    // The lock covers the store alone, so `hwaccel_current` callers do not wait for the polling or
    // the FFmpeg runs.
    std::lock_guard lock(state->lock);
    state->detected = family;
  }
  return family;
}

void hwaccel_detect_thread(shell::App& app) {
  // The state is looked up once. When it is absent, each ask gives nothing and the detection ends
  // as Cpu after the whole wait.
  auto* ffmpeg_state = app.try_state<FfmpegState>();
  detect_and_store(app, [ffmpeg_state]() -> std::optional<std::filesystem::path> {
    if (!ffmpeg_state) return std::nullopt;
    auto path = ffmpeg_path(*ffmpeg_state);
    if (!path.ok()) return std::nullopt;
    return path.value();
  });
}

}  // namespace velmiran
