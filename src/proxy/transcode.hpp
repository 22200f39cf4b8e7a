#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/payloads.hpp"
#include "commands/result.hpp"
#include "proxy/jobs.hpp"
#include "proxy/records.hpp"
#include "proxy/states.hpp"

// The FFmpeg command line of a transcoded proxy (and of a transcoded share proxy): H.264 with
// the machine's encoder family, scaled to at most `max_height` lines, HDR brought to BT.709
// where the family allows, every audio input as stereo AAC, written as an HLS ladder.
namespace velmiran {

struct TranscodeRequest {
  std::vector<AudioTrackInfo> audio_tracks;  // empty for a picture-only proxy
  std::filesystem::path source;
  std::filesystem::path playlist;  // "master.m3u8" in the job folder, where FFmpeg runs
  std::vector<StemPathArg> stems;  // extra audio inputs (share proxies only)
  std::filesystem::path ffmpeg;
  double duration_sec;
  std::uint32_t max_height;  // lines
  std::uint32_t crf;         // the encoder's quality value
  bool hdr;
  bool has_zscale;
  HwAccel hwaccel;
};

// The "-vf" filter of the family for an SDR or HDR source.
std::string transcode_filter(HwAccel family, bool hdr, bool has_zscale, std::uint32_t max_height);

// FFmpeg's arguments for the request, after the program.
std::vector<std::string> transcode_arguments(const TranscodeRequest& request);

Result<ProxyJob> spawn_transcode(const TranscodeRequest& request, ProgressReader::Report report);

}  // namespace velmiran
