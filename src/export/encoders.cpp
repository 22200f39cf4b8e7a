/*
 * Each encoder is judged by actually running FFmpeg with it, and the resulting record is
 * remembered per executable path. A detection first waits until FFmpeg resolves, then looks in the
 * cache, and on a miss runs the probes and stores what they found. The map is shared between
 * threads, so it is read and written only with the mutex held.
 */
#include "export/encoders.hpp"

#include <map>
#include <mutex>
#include <thread>

#include "platform/child_process.hpp"

namespace velmiran {
namespace {

std::mutex cache_lock;
std::map<std::filesystem::path, EncoderAvailability>& cache() {
  static std::map<std::filesystem::path, EncoderAvailability> records;
  return records;
}

}  // namespace

shell::Json encode(const EncoderAvailability& a) {
  shell::Json json = shell::Json::object();
  json["videotoolbox"] = a.videotoolbox;
  json["videotoolboxHevc"] = a.videotoolbox_hevc;
  json["nvenc"] = a.nvenc;
  json["nvencHevc"] = a.nvenc_hevc;
  json["amf"] = a.amf;
  json["amfHevc"] = a.amf_hevc;
  json["qsv"] = a.qsv;
  json["qsvHevc"] = a.qsv_hevc;
  json["software"] = a.software;
  json["softwareHevc"] = a.software_hevc;
  return json;
}

bool probe_encoder(const std::filesystem::path& ffmpeg, const std::string& encoder,
                   std::chrono::milliseconds time_limit) {
  std::string error;
  // The null muxer discards the encoded frame, so a probe leaves no file behind.
  const auto run = platform::run_to_end(
      {ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
       "color=black:s=256x256:r=1", "-t", "0.1", "-c:v", encoder, "-f", "null", "-"},
      time_limit, error);
  return error.empty() && !run.exit.timed_out && run.exit.code == 0;
}

EncoderAvailability detect_encoders_cached(const std::filesystem::path& ffmpeg) {
  {
    // The lock ends with this block, so slow probes never hold up other callers. Two threads that
    // miss together both probe, and the later store replaces the earlier one.
    std::lock_guard guard(cache_lock);
    const auto found = cache().find(ffmpeg);
    if (found != cache().end()) return found->second;
  }
  const auto works = [&](const char* encoder) { return probe_encoder(ffmpeg, encoder); };
  EncoderAvailability record;
  record.videotoolbox = works("h264_videotoolbox");
  record.videotoolbox_hevc = works("hevc_videotoolbox");
  record.nvenc = works("h264_nvenc");
  record.nvenc_hevc = works("hevc_nvenc");
  record.amf = works("h264_amf");
  record.amf_hevc = works("hevc_amf");
  record.qsv = works("h264_qsv");
  record.qsv_hevc = works("hevc_qsv");
  record.software = works("libx264");
  record.software_hevc = works("libx265");
  store_encoder_availability(ffmpeg, record);
  return record;
}

void store_encoder_availability(const std::filesystem::path& ffmpeg,
                                const EncoderAvailability& availability) {
  std::lock_guard guard(cache_lock);
  cache()[ffmpeg] = availability;
}

Result<EncoderAvailability> detect_video_encoders(FfmpegState& state,
                                                  const DetectionPolling& polling) {
  // With `max_failures` at 3, the fourth failed lookup returns the error, after three sleeps.
  for (int failures = 0;;) {
    auto ffmpeg = ffmpeg_path(state);
    if (ffmpeg.ok()) return detect_encoders_cached(ffmpeg.value());
    if (++failures > polling.max_failures) return "FFmpeg setup did not complete in time";
    std::this_thread::sleep_for(polling.interval);
  }
}

std::string choose_export_encoder(const std::string& encoder, const std::filesystem::path& ffmpeg) {
  if (encoder != "auto") return encoder;
  // Only the H.264 fields decide here. "software" is the fallback and is returned without
  // consulting its own field.
  const auto available = detect_encoders_cached(ffmpeg);
  if (available.videotoolbox) return "videotoolbox";
  if (available.nvenc) return "nvenc";
  if (available.amf) return "amf";
  if (available.qsv) return "qsv";
  return "software";
}

}  // namespace velmiran
