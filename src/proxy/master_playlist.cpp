/*
 * Reads and completes HLS playlists as text. A master playlist counts as ready once a variant tag
 * is followed by a URI line; `ensure_master_variant` adds that pair when it is missing and the
 * video playlist already exists, with a bandwidth estimated from the segments on disk.
 * `stem_media_line` adds audio entries to a text it is given and leaves the writing to its caller.
 * Both leave a playlist that already has what they would add as it is, so they can be repeated.
 */
#include "proxy/master_playlist.hpp"

#include "ffmpeg/tool_run.hpp"
#include "proxy/cache.hpp"
#include "proxy/files.hpp"

namespace velmiran {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view variant_tag = "#EXT-X-STREAM-INF";
constexpr std::uint64_t default_bandwidth = 5'000'000;

bool is_uri_line(std::string_view line) {
  const auto trimmed = trim_white_space(line);
  return !trimmed.empty() && !trimmed.starts_with('#');
}

}  // namespace

// A final newline adds no empty line: "a\r\nb\n" gives "a" and "b". On a last line without a
// newline, a "\r" is kept.
std::vector<std::string> playlist_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool master_text_ready(std::string_view text) {
  bool after_variant = false;
  for (const auto& line : playlist_lines(text)) {
    // Other tags and blank lines may stand between the variant tag and its URI; the flag stays set
    // across them.
    if (after_variant && is_uri_line(line)) return true;
    if (line.starts_with(variant_tag)) after_variant = true;
  }
  return false;
}

bool master_playlist_ready(const fs::path& master) {
  const auto text = read_file_text(master);
  return text && master_text_ready(*text);
}

bool playlist_ended(const fs::path& playlist) {
  const auto text = read_file_text(playlist);
  if (!text) return false;
  for (const auto& line : playlist_lines(*text)) {
    if (trim_white_space(line) == "#EXT-X-ENDLIST") return true;
  }
  return false;
}

std::string stem_media_line(std::string_view text, std::string_view name,
                            std::string_view playlist) {
  const auto quoted = [](std::string_view value) { return "\"" + std::string(value) + "\""; };
  // Either the name or the URI is enough to count the stem as present, so adding it twice leaves
  // one entry.
  if (text.find("NAME=" + quoted(name)) != std::string_view::npos ||
      text.find("URI=" + quoted(playlist)) != std::string_view::npos) {
    return std::string(text);
  }
  const auto media = "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"group_audio\",NAME=" + quoted(name) +
                     ",LANGUAGE=\"und\",AUTOSELECT=YES,DEFAULT=NO,URI=" + quoted(playlist) + "\n";
  std::string rebuilt;
  bool inserted = false;
  for (const auto& line : playlist_lines(text)) {
    // The entry goes in front of the first variant only, ahead of the stream that refers to its
    // audio group. Without a variant it goes at the end.
    if (!inserted && line.starts_with(variant_tag)) {
      rebuilt += media;
      inserted = true;
    }
    rebuilt += line + "\n";
  }
  if (!inserted) rebuilt += media;
  return rebuilt;
}

std::uint64_t estimated_video_bandwidth(const fs::path& folder) {
  const double seconds = playlist_duration_sec(folder / "output_video.m3u8");
  std::uint64_t bytes = 0;
  std::error_code error;
  // A folder that cannot be opened gives an empty loop, and the default bandwidth is used.
  for (const auto& item : fs::directory_iterator(folder, error)) {
    const auto name = item.path().filename().string();
    std::error_code unreadable;
    if (name.starts_with("segment_video_") && name.ends_with(".ts")) {
      bytes += item.file_size(unreadable);
    }
  }
  if (seconds <= 0 || bytes == 0) return default_bandwidth;
  // Average bits per second: 3,000,000 bytes over 6 s give 4,000,000.
  return static_cast<std::uint64_t>(static_cast<double>(bytes) * 8.0 / seconds);
}

bool ensure_master_variant(const fs::path& folder) {
  const auto master = folder / "master.m3u8";
  auto text = read_file_text(master);
  if (!text) return false;
  if (master_text_ready(*text)) return true;
  std::error_code error;
  if (!fs::exists(folder / "output_video.m3u8", error)) return false;
  // The lines appended below must start on a line of their own, even if the existing text ends
  // without a newline.
  if (!text->empty() && !text->ends_with('\n')) *text += '\n';
  if (text->find("#EXTM3U") == std::string::npos) *text = "#EXTM3U\n" + *text;
  *text +=
      std::string(variant_tag) + ":BANDWIDTH=" + std::to_string(estimated_video_bandwidth(folder));
  // The variant refers to the audio group only if the playlist already defines it, since the
  // reference needs a matching media entry.
  if (text->find("GROUP-ID=\"group_audio\"") != std::string::npos) {
    *text += ",AUDIO=\"group_audio\"";
  }
  *text += "\noutput_video.m3u8\n";
  // A falsy result from `replace_file` counts as written; otherwise the caller is told the
  // playlist is not ready.
  return !replace_file(master, folder / "master.m3u8.tmp", *text);
}

}  // namespace velmiran
