#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "proxy/states.hpp"
#include "shell/app.hpp"

// Which hardware H.264 encoder family this machine's FFmpeg can use, found once per run.
namespace velmiran {

// Past these an FFmpeg run of the detection is killed and counts as failed.
inline constexpr std::chrono::milliseconds encoder_listing_time_limit{30'000};
inline constexpr std::chrono::milliseconds test_encode_time_limit{60'000};

struct DetectionLimits {
  std::chrono::milliseconds listing = encoder_listing_time_limit;
  std::chrono::milliseconds test_encode = test_encode_time_limit;
};

// How the detection thread waits for FFmpeg to be resolved: `max_failures` + 1 asks with a
// pause of `interval` after each failed one but the last (about five minutes by default).
struct DetectionPolling {
  std::chrono::milliseconds interval{500};
  int max_failures = 600;
};

// The family's name as the log prints it: "Videotoolbox", "Nvenc", "Qsv", "Amf" or "Cpu".
std::string_view hwaccel_name(HwAccel family);

// Lists `ffmpeg`'s encoders and test-encodes with each listed candidate (h264_nvenc, h264_qsv,
// h264_amf, in that order) until one works. Never fails: `HwAccel::cpu` when none does or
// FFmpeg cannot run. Blocks while its FFmpeg runs last, one after another.
HwAccel detect_hw_encoder(const std::filesystem::path& ffmpeg, DetectionLimits limits = {});

// The detected family; `HwAccel::cpu` while nothing is detected.
HwAccel hwaccel_current(HwAccelState& state);

// The detection thread's work: waits for `ffmpeg` to give a path as `polling` says (Cpu when it
// never does), detects, prints "[hwaccel] detected encoder: <Name>" to standard output and
// stores the family in the app's `HwAccelState` when one is registered. Returns the family.
HwAccel detect_and_store(shell::App& app,
                         const std::function<std::optional<std::filesystem::path>()>& ffmpeg,
                         DetectionPolling polling = {}, DetectionLimits limits = {});

// The body of the detection thread the setup hook starts (detached, unnamed): waits for the
// app's `FfmpegState` to be resolved, then detects and stores.
void hwaccel_detect_thread(shell::App& app);

}  // namespace velmiran
