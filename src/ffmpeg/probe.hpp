#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "commands/payloads.hpp"
#include "commands/result.hpp"
#include "ffmpeg/setup.hpp"
#include "shell/json.hpp"

// The shared media probe: ffprobe's view of a file condensed into a `VideoProbe`. Any thread
// may probe, and each call blocks while its ffprobe runs; `proxy_probe_video` and the playback
// choice keep their probes of unchanged files (probe_memo.hpp).
namespace velmiran {

// Past this an ffprobe run is killed (a FIFO or a dead network mount never answers).
inline constexpr std::chrono::milliseconds media_probe_time_limit{60'000};

// Runs ffprobe once on `source` (format, streams and the first 60 packets' types) and
// condenses its answer; the packets tell the interleaving when the start times leave
// needsRemux open and the file has audio.
Result<VideoProbe> probe_video(const std::filesystem::path& source,
                               const std::filesystem::path& ffprobe,
                               std::chrono::milliseconds time_limit = media_probe_time_limit);

// The rule of the packet check on ffprobe's packet listing: at least 30 packets, none audio.
bool audio_missing_from_packets(const shell::Json& listing);

// Builds the record from ffprobe's `-show_format -show_streams` JSON. `packet_interleave` is
// asked only when the start times leave needsRemux open and the file has audio.
Result<VideoProbe> condense_probe(const shell::Json& output,
                                  const std::function<bool()>& packet_interleave);

// One audio stream, with its position among the file's audio streams.
AudioTrackInfo parse_audio_track(const shell::Json& stream, std::uint32_t audio_ordinal);

// One subtitle stream, with its position among the file's subtitle streams; nothing unless its
// codec is a text codec ("ass", "ssa", "mov_text", "subrip", "webvtt").
std::optional<SubtitleTrackInfo> parse_subtitle_track(const shell::Json& stream,
                                                      std::uint32_t subtitle_ordinal);

// A decimal number as ffprobe writes them in strings: optional sign, fraction and exponent, no
// surrounding white space. Nothing when `text` is not wholly such a number.
std::optional<double> parse_decimal(std::string_view text);

// The command `proxy_probe_video`: the probe of `source_path` with the resolved ffprobe, kept
// in the state's memo.
Result<VideoProbe> proxy_probe_video(FfmpegState& ffmpeg, const std::string& source_path);

}  // namespace velmiran
