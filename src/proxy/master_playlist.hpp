#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The HLS playlists of a job folder as the native side reads and completes them: whether a
// master names a playable variant, the lines that announce stem renditions, and the variant
// line FFmpeg 5.1 leaves out of masters whose streams carry no bit rate.
namespace velmiran {

// The lines between line feeds, each without its "\n" and a "\r" just before it; a last piece
// after the final line feed is a line only when it is not empty.
std::vector<std::string> playlist_lines(std::string_view text);

// Some line begins with "#EXT-X-STREAM-INF" and a later line, trimmed, is a URI (not empty, no
// leading "#"). False for a file that cannot be read.
bool master_text_ready(std::string_view text);
bool master_playlist_ready(const std::filesystem::path& master);

// Whether a media playlist is closed: one of its lines, trimmed, is "#EXT-X-ENDLIST".
bool playlist_ended(const std::filesystem::path& playlist);

// The master text with the "#EXT-X-MEDIA" line of a stem rendition inserted before the first
// variant line (at the end when there is none), rebuilt with "\n" line endings. Unchanged when
// the text already names the rendition, by NAME="<name>" or by URI="<playlist>" (FFmpeg names
// the renditions it writes "audio_N").
std::string stem_media_line(std::string_view text, std::string_view name,
                            std::string_view playlist);

// When the folder's "master.m3u8" exists without a variant but "output_video.m3u8" does,
// rewrites the master (through "master.m3u8.tmp") with a variant naming "output_video.m3u8",
// its bandwidth estimated from the video segments written so far. True when the master names
// a playable variant afterwards.
bool ensure_master_variant(const std::filesystem::path& folder);

// Bits per second of the video segments in `folder` over the duration their playlist lists;
// a default when nothing is measured yet.
std::uint64_t estimated_video_bandwidth(const std::filesystem::path& folder);

}  // namespace velmiran
