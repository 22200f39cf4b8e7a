#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "commands/result.hpp"
#include "ffmpeg/hwaccel.hpp"
#include "ffmpeg/setup.hpp"
#include "shell/json.hpp"

// Which FFmpeg video encoders work here, found by one tiny test encode each and kept per FFmpeg
// executable for the life of the process.
namespace velmiran {

struct EncoderAvailability {
  bool videotoolbox = false;
  bool videotoolbox_hevc = false;
  bool nvenc = false;
  bool nvenc_hevc = false;
  bool amf = false;
  bool amf_hevc = false;
  bool qsv = false;
  bool qsv_hevc = false;
  bool software = false;
  bool software_hevc = false;
};
shell::Json encode(const EncoderAvailability& availability);

// A test encode of one black 256×256 frame with `encoder`; false when it fails, cannot start or
// runs past `time_limit` (then killed).
bool probe_encoder(const std::filesystem::path& ffmpeg, const std::string& encoder,
                   std::chrono::milliseconds time_limit = std::chrono::seconds(5));

// The record of `ffmpeg`: from the cache, or ten test encodes run one after the other (without
// the cache's lock) and then stored.
EncoderAvailability detect_encoders_cached(const std::filesystem::path& ffmpeg);

// Puts a record in the cache as a detection would (tests: a machine with other encoders).
void store_encoder_availability(const std::filesystem::path& ffmpeg,
                                const EncoderAvailability& availability);

// The command: waits for FFmpeg to be resolved (a lookup every `interval`, "FFmpeg setup did
// not complete in time" after `max_failures` + 1 failed ones), then detects.
Result<EncoderAvailability> detect_video_encoders(FfmpegState& state,
                                                  const DetectionPolling& polling);

// The H.264 family of the export: for "auto" the first available of videotoolbox, nvenc, amf,
// qsv, else "software"; any other text as given, without a detection.
std::string choose_export_encoder(const std::string& encoder, const std::filesystem::path& ffmpeg);

}  // namespace velmiran
