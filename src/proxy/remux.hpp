#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "commands/payloads.hpp"
#include "commands/result.hpp"
#include "proxy/jobs.hpp"
#include "proxy/records.hpp"
#include "shell/json.hpp"

// Remux jobs: the source's video and audio copied (or, where the web view cannot play them,
// re-encoded) into HLS segments in the proxy cache, with the project's stems as extra audio
// renditions. Never queued: a remux starts at once beside any other job.
namespace velmiran {

// The setts bitstream filter that keeps decoding timestamps increasing (131 characters).
inline constexpr std::string_view timestamp_filter =
    "setts=time_base=1/90000:pts=PTS:dts=DTS,setts=pts=if(N\\,PTS\\,min(PTS\\,0)):dts=if(N\\,max("
    "DTS\\,min(PTS\\,PREV_OUTDTS+1))\\,min(PTS\\,0))";

struct RemuxRequest {
  std::filesystem::path source;
  std::filesystem::path playlist;  // "master.m3u8" in the job folder, where FFmpeg runs
  std::vector<AudioTrackInfo> audio_tracks;
  std::vector<StemPathArg> stems;  // input 1 onwards
  std::string video_codec;         // as ffprobe names it
  std::filesystem::path ffmpeg;
  double duration_sec;
};

// "und" when nothing is left of the language once every character other than a letter or a
// digit (of any script), "-" and "_" is removed.
std::string language_tag(const std::optional<std::string>& language);

// The HLS stream map: the video named "video", each track "emb_<audioIndex>" (the first is the
// default), each stem "stem_<name>", all audio in the group "audio".
std::string var_stream_map(const std::vector<AudioTrackInfo>& tracks,
                           const std::vector<std::string>& stem_names);

// The output tail shared by every HLS job: muxer options, stream map, progress on stdout.
std::vector<std::string> hls_output_arguments(const std::string& stream_map);

std::vector<std::string> remux_video_codec_args(const std::string& codec);
std::vector<std::string> remux_audio_codec_args(const std::vector<AudioTrackInfo>& tracks,
                                                bool has_stems);
// FFmpeg's arguments for a remux, after the program.
std::vector<std::string> remux_arguments(const RemuxRequest& request);

Result<ProxyJob> spawn_remux(const RemuxRequest& request, ProgressReader::Report report);

// {"jobId", "cached", "proxyPath", "sourceKey"}: the answer of `proxy_start_remux`.
struct ProxyJobResult {
  std::string job_id;
  bool cached;
  std::optional<std::string> proxy_path;
  std::string source_key;
};
shell::Json encode(const ProxyJobResult& result);

// The command `proxy_start_remux`. A job of the same key (any project) is stopped before its
// folder is emptied, so two jobs never write one folder.
Result<ProxyJobResult> proxy_start_remux(const ProxyContext& context, const StartRemuxArgs& args);

// The command `proxy_clear_remux`: stops the jobs "remux-<source key>-…" and removes
// "remux-tmp/<source key>" under the root.
Result<Nothing> proxy_clear_remux(const ProxyContext& context, const std::string& source_path);

// The stem ids of a request, refused unless each may name a rendition.
Result<Nothing> validate_stem_ids(const std::vector<StemPathArg>& stems);

// The stems' ids, in order.
std::vector<std::string> stem_names(const std::vector<StemPathArg>& stems);

}  // namespace velmiran
