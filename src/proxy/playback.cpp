/*
 * Decides how a source video reaches the web view and encodes that decision as JSON. A request
 * carrying a hint first tries the cache under the hint's key, which can answer without
 * classifying. Otherwise the probe is classified by container, video codec and audio codecs, and
 * for anything but native play the lookup callback is asked for a finished copy under the proxy or
 * remux key. A cache miss is a normal answer with the state "pending", not an error.
 */
#include "proxy/playback.hpp"

#include <algorithm>
#include <array>

#include "commands/encode.hpp"
#include "ffmpeg/probe.hpp"
#include "ffmpeg/probe_memo.hpp"
#include "proxy/cache.hpp"
#include "proxy/files.hpp"
#include "proxy/keys.hpp"

namespace velmiran {
namespace {

// What the web view's player decodes, compared whole and case-sensitively.
constexpr std::array<std::string_view, 4> web_video_codecs = {"h264", "hevc", "vp9", "av1"};
constexpr std::array<std::string_view, 4> web_audio_codecs = {"aac", "mp3", "opus", "vorbis"};
// Compared with single names of a list such as "mov,mp4,m4a", so one hit is enough.
constexpr std::array<std::string_view, 5> web_containers = {"matroska", "webm", "isom", "mp4",
                                                            "m4v"};

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool has_web_video(const VideoProbe& probe) {
  return is_one_of(probe.video_codec, web_video_codecs);
}

// Looks at the first track alone; a source without audio counts as playable because there is
// nothing to decode.
bool default_audio_playable(const VideoProbe& probe) {
  return probe.audio_tracks.empty() ||
         is_one_of(probe.audio_tracks.front().codec, web_audio_codecs);
}

Result<VideoProbe> probe_source(FfmpegState& ffmpeg, const std::string& source_path) {
  auto ffprobe = ffprobe_path(ffmpeg);
  if (!ffprobe.ok()) return ffprobe.error();
  return remembered_probe(ffmpeg.probes, source_path, ffprobe.value());
}

// A proxy of the source cached under the hint's key answers without a classification.
Result<std::optional<PlaybackResolution>> hinted_proxy(const PlaybackRequest& request,
                                                       FfmpegState& ffmpeg,
                                                       const CacheLookup& lookup) {
  // The key is computed again from the source, so a hint holding a different key is ignored. A
  // successful result without a value tells the caller to go on with the full decision; an error
  // ends the request.
  auto key = proxy_cache_key(request.source_path, request.video_only);
  if (!key.ok()) return key.error();
  if (key.value() != request.hint->source_key) return std::optional<PlaybackResolution>();
  auto ffprobe = ffprobe_path(ffmpeg);
  if (!ffprobe.ok()) return ffprobe.error();
  // A failed probe is tolerated here: the lookup is still asked, with a duration of 0.
  auto probe = remembered_probe(ffmpeg.probes, request.source_path, ffprobe.value());
  const auto cached = lookup(key.value(), probe.ok() ? probe.value().duration_sec : 0);
  if (!cached) return std::optional<PlaybackResolution>();
  // The two flags are fixed values, not read from the probe, and video_info stays null even when
  // the probe succeeded.
  return std::optional<PlaybackResolution>(PlaybackResolution{
      .kind = PlaybackKind::proxy,
      .path = path_text(*cached),
      .proxy_state = "cached",
      .source_key = key.value(),
      .video_info = std::nullopt,
      .direct_playable = false,
      .default_audio_playable = true,
  });
}

}  // namespace

std::string_view playback_kind_name(PlaybackKind kind) {
  switch (kind) {
    case PlaybackKind::native:
      return "native";
    case PlaybackKind::remux:
      return "remux";
    case PlaybackKind::proxy:
      break;
  }
  return "proxy";
}

shell::Json encode(const PlaybackResolution& resolution) {
  return {{"kind", playback_kind_name(resolution.kind)},
          {"path", encode(resolution.path)},
          {"proxyState", encode(resolution.proxy_state)},
          {"sourceKey", encode(resolution.source_key)},
          {"videoInfo", encode(resolution.video_info)},
          {"directPlayable", resolution.direct_playable},
          {"defaultAudioPlayable", resolution.default_audio_playable}};
}

bool is_web_container(std::string_view container) {
  for (std::size_t start = 0;;) {
    const auto comma = container.find(',', start);
    // For the last name comma is npos, and substr cuts the oversized count at the end of the text.
    // With "mov,mp4" the first pass tests "mov", start becomes 4, and the second pass tests "mp4",
    // which matches.
    if (is_one_of(container.substr(start, comma - start), web_containers)) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

bool is_direct_playable(const VideoProbe& probe) {
  // Audio plays no part: an h264 mp4 with ac3 sound is direct playable here and yet classified as
  // a remux.
  return !probe.needs_remux && is_web_container(probe.container) && has_web_video(probe);
}

PlaybackKind classify_playback(const VideoProbe& probe) {
  // The choice for a file that cannot play as it is: h264 in avi can be remuxed, mpeg4 in avi has
  // to be transcoded.
  const auto copy_or_transcode = has_web_video(probe) ? PlaybackKind::remux : PlaybackKind::proxy;
  if (probe.needs_remux || !is_web_container(probe.container)) return copy_or_transcode;
  if (!has_web_video(probe)) return PlaybackKind::proxy;
  // Every track must have a web codec, not just the first: aac plus ac3 gives a remux. all_of is
  // true for an empty list, so a silent file is native.
  const bool all_audio_web = std::all_of(
      probe.audio_tracks.begin(), probe.audio_tracks.end(),
      [](const AudioTrackInfo& track) { return is_one_of(track.codec, web_audio_codecs); });
  return all_audio_web ? PlaybackKind::native : PlaybackKind::remux;
}

Result<PlaybackResolution> resolve_video_for_playback(const PlaybackRequest& request,
                                                      FfmpegState& ffmpeg,
                                                      const CacheLookup& lookup) {
  if (!source_exists(request.source_path)) {
    return missing_source_text(request.source_path);
  }
  if (request.hint) {
    auto hinted = hinted_proxy(request, ffmpeg, lookup);
    if (!hinted.ok()) return hinted.error();
    if (hinted.value()) return std::move(*hinted.value());
  }
  auto probe = probe_source(ffmpeg, request.source_path);
  if (!probe.ok()) return probe.error();
  const auto kind = classify_playback(probe.value());
  // Needed for native answers too, which report this key although no lookup follows.
  auto proxy_key = proxy_cache_key(request.source_path, request.video_only);
  if (!proxy_key.ok()) return proxy_key.error();

  PlaybackResolution resolution{.kind = kind,
                                .path = request.source_path,
                                .proxy_state = std::nullopt,
                                .source_key = proxy_key.value(),
                                .video_info = std::nullopt,
                                .direct_playable = is_direct_playable(probe.value()),
                                .default_audio_playable = default_audio_playable(probe.value())};
  if (kind != PlaybackKind::native) {
    if (kind == PlaybackKind::remux) {
      // A picture-only request ignores the stems it was sent.
      const auto stems =
          request.video_only ? std::vector<StemPathArg>{} : present_stems(request.stems);
      // The remux key also depends on the stems, so it replaces the proxy key before the lookup
      // below uses it.
      auto remux_key = remux_cache_key(request.source_path, stems, request.video_only);
      if (!remux_key.ok()) return remux_key.error();
      resolution.source_key = remux_key.value();
    }
    const auto cached = lookup(*resolution.source_key, probe.value().duration_sec);
    // On a miss the path becomes null, so the source path set above never goes out with a remux or
    // proxy answer.
    resolution.path = cached ? std::optional(path_text(*cached)) : std::nullopt;
    resolution.proxy_state = cached ? "cached" : "pending";
  }
  // Moved only now, because the lookup above still reads the duration from the probe.
  resolution.video_info = std::move(probe.value());
  return resolution;
}

Result<PlaybackResolution> proxy_resolve_video_for_playback(ProxyCache& cache, FfmpegState& ffmpeg,
                                                            const PlaybackRequest& request) {
  // The lambda holds the cache by reference, which is enough because the call finishes before this
  // function returns.
  return resolve_video_for_playback(request, ffmpeg,
                                    [&cache](const std::string& key, double duration) {
                                      return proxy_cache_lookup(cache, key, duration);
                                    });
}

}  // namespace velmiran
