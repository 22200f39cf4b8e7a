/*
 * Maps a file path to a Content-Type by looking up its lower-cased extension in a sorted table.
 * The lookup is a binary search, so a new row must go in its sorted place; anything not found
 * falls back to octet_stream.
 */
#include "media_server/media_types.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace velmiran {
namespace {

constexpr std::string_view octet_stream = "application/octet-stream";

// Media first, then the common types a project folder holds. Sorted by extension.
constexpr auto types = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"aac", "audio/aac"},         {"avi", "video/x-msvideo"},
    {"bmp", "image/bmp"},         {"css", "text/css"},
    {"csv", "text/csv"},          {"flac", "audio/flac"},
    {"gif", "image/gif"},         {"htm", "text/html"},
    {"html", "text/html"},        {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},        {"js", "text/javascript"},
    {"json", "application/json"}, {"m2ts", "video/vnd.dlna.mpeg-tts"},
    {"m3u", "audio/x-mpegurl"},   {"m3u8", "audio/x-mpegurl"},
    {"m4a", "audio/m4a"},         {"m4v", "video/x-m4v"},
    {"mka", "audio/x-matroska"},  {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},   {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},         {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},        {"mts", "video/vnd.dlna.mpeg-tts"},
    {"mxf", "application/mxf"},   {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},         {"ogv", "video/ogg"},
    {"opus", "audio/ogg"},        {"pdf", "application/pdf"},
    {"png", "image/png"},         {"srt", "application/x-subrip"},
    {"svg", "image/svg+xml"},     {"ts", "video/vnd.dlna.mpeg-tts"},
    {"txt", "text/plain"},        {"vtt", "text/vtt"},
    {"wav", "audio/wav"},         {"weba", "audio/webm"},
    {"webm", "video/webm"},       {"webp", "image/webp"},
    {"xml", "text/xml"},          {"zip", "application/zip"},
});
// An unsorted row could be missed by the search without any error at run time, so the build fails
// instead.
static_assert(std::is_sorted(types.begin(), types.end()), "binary search needs sorted rows");

// Folds A to Z only, which suffices because the table's keys are plain ASCII.
std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A dot at the start marks a hidden file, not an extension: "/a/.mp4" gets octet_stream.
  // Searching only the last component keeps the dot in "/a.mp4/clip" from counting.
  if (dot == std::string_view::npos || dot == 0) return octet_stream;
  const auto extension = lower_ascii(name.substr(dot + 1));
  const auto found =
      std::lower_bound(types.begin(), types.end(), extension,
                       [](const auto& row, const std::string& key) { return row.first < key; });
  // lower_bound gives the first row not less than the key, so equality must still be checked:
  // "mp5" lands on "mpeg". An empty extension, as in "clip.", lands on "aac" and is refused the
  // same way.
  if (found == types.end() || found->first != extension) return octet_stream;
  return found->second;
}

}  // namespace velmiran
