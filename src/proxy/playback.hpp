#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/payloads.hpp"
#include "commands/result.hpp"
#include "ffmpeg/setup.hpp"
#include "proxy/records.hpp"
#include "proxy/states.hpp"
#include "shell/json.hpp"

// The playback decision: whether the web view plays a source as it is ("native"), through an
// HLS stream copy ("remux") or through a transcoded HLS proxy ("proxy"), and whether that copy
// is cached or still to be made. Starts no job.
namespace velmiran {

enum class PlaybackKind { native, remux, proxy };

// The answer of `proxy_resolve_video_for_playback`, keys in this order for the page.
struct PlaybackResolution {
  PlaybackKind kind;
  std::optional<std::string> path;         // the source (native) or the cached file to play
  std::optional<std::string> proxy_state;  // null (native), "cached" or "pending"
  std::optional<std::string> source_key;   // proxy key (native, proxy) or remux key
  std::optional<VideoProbe> video_info;    // null only when a hint hit the cache
  bool direct_playable;
  bool default_audio_playable;
};

shell::Json encode(const PlaybackResolution& resolution);
std::string_view playback_kind_name(PlaybackKind kind);

// Whether one of the container's comma-separated format names is a web container.
bool is_web_container(std::string_view container);
// Web container, web video codec and no remux needed.
bool is_direct_playable(const VideoProbe& probe);
PlaybackKind classify_playback(const VideoProbe& probe);

// The command's arguments.
struct PlaybackRequest {
  std::string source_path;
  std::optional<ProxyHint> hint;
  std::vector<StemPathArg> stems;  // none when absent
  bool video_only = false;
};

// The cached file of a cache key, given the source's duration in seconds; nothing on a miss.
using CacheLookup =
    std::function<std::optional<std::filesystem::path>(const std::string& key, double duration)>;

// The decision for `request`, probing with `ffmpeg`'s ffprobe and asking `lookup` for keys.
Result<PlaybackResolution> resolve_video_for_playback(const PlaybackRequest& request,
                                                      FfmpegState& ffmpeg,
                                                      const CacheLookup& lookup);

// The command `proxy_resolve_video_for_playback`.
Result<PlaybackResolution> proxy_resolve_video_for_playback(ProxyCache& cache, FfmpegState& ffmpeg,
                                                            const PlaybackRequest& request);

}  // namespace velmiran
