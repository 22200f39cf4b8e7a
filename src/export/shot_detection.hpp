#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cloud/media.hpp"
#include "commands/result.hpp"
#include "export/encoders.hpp"
#include "export/ffmpeg_progress.hpp"
#include "ffmpeg/setup.hpp"
#include "platform/shared_flag.hpp"

namespace velmiran {

// Managed state: the cancel flag of shot detection, one for the process, shared with the
// running detection, and whether one runs (one at a time: a second would share the flag).
struct ShotDetectionState {
  SharedFlag cancel = lowered_flag();
  std::atomic<bool> running{false};
};

struct ShotDetectionRequest {
  std::string video;  // a local path, or with a token a playlist of the cloud's bundle
  float threshold;
  double duration_seconds;
};

// The FFmpeg arguments (without the program) of a detection, hardware decoding chosen from
// `encoders`.
std::vector<std::string> shot_detection_args(const ShotDetectionRequest& request,
                                             const EncoderAvailability& encoders,
                                             const std::vector<std::string>& input);

// One detection to its end: the times of the frames whose scene score passes the threshold,
// "shot-detection-progress" on the way, "cancelled" within 50 ms of the flag.
Result<std::vector<double>> detect_shots_blocking(const std::filesystem::path& ffmpeg,
                                                  const ShotDetectionRequest& request,
                                                  const std::vector<std::string>& input,
                                                  const SharedFlag& cancel, const EventSink& emit);

// The command: one detection at a time, the flag lowered, a cloud bundle's playlist with its
// token read through `relay` (see `OnlinePlaylist`: the token goes to the cloud service only,
// never on FFmpeg's command line), otherwise a local media file only, and a last event
// {progress 1, foundCount} on success.
Result<std::vector<double>> detect_shots(ShotDetectionState& state, FfmpegState& ffmpeg,
                                         ShotDetectionRequest request,
                                         const std::optional<std::string>& bearer_token,
                                         const CloudMediaRelay* relay, const EventSink& emit);

// The time of a showinfo line ("pts_time:2.04"), if any.
std::optional<double> shot_time_of_line(std::string_view line);

}  // namespace velmiran
