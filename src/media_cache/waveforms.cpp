/*
 * Packs waveform peaks into a binary cache file per project and kind, and reads back its header or
 * chosen tiles. On saving, the base64 tiles are decoded, checked and laid out in memory before the
 * file on disk is replaced, so a bad payload leaves the old cache untouched. On loading, the whole
 * file is read and its header parsed first, since that gives the tile count and the place of the
 * length table that the tile reader walks. The parsers work on bytes in memory; the commands add
 * paths and file access.
 */
#include "media_cache/waveforms.hpp"

#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "log/file.hpp"
#include "platform/app_paths.hpp"
#include "platform/base64.hpp"
#include "platform/file_replace.hpp"

namespace velmiran {
namespace {

constexpr std::string_view magic = "RYWV";
constexpr std::string_view trailer = "RYWVgrd2";
constexpr std::uint8_t version = 1;
constexpr std::size_t header_size = 21;  // magic, version, four u32
constexpr auto u32_max = std::numeric_limits<std::uint32_t>::max();

// Shifting puts the lowest byte first whatever the host's byte order: 300 is written as 2C 01 00
// 00.
void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(value >> shift);
}

// Builds the value from the highest byte down, so 2C 01 00 00 gives 300. Nothing is bounds-checked
// here: callers must first make sure that four bytes are present at `offset`.
std::uint32_t u32_at(std::string_view file, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(file[offset + static_cast<std::size_t>(i)]);
  }
  return value;
}

// Why `bytes` is not UTF-8, in the validator's words; nothing when it is.
std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto at = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const auto continuation = [](unsigned char c) { return (c & 0xc0) == 0x80; };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char first = at(i);
    if (first < 0x80) {
      ++i;
      continue;
    }
    // A lead byte outside these ranges gets width 0: a stray continuation byte, C0 and C1, which
    // could only begin overlong forms, and F5 and above, which would pass U+10FFFF.
    const std::size_t width = first >= 0xc2 && first <= 0xdf   ? 2
                              : first >= 0xe0 && first <= 0xef ? 3
                              : first >= 0xf0 && first <= 0xf4 ? 4
                                                               : 0;
    // The second byte's range depends on the first (no overlong forms, surrogates or > U+10FFFF).
    const unsigned char low = first == 0xe0 ? 0xa0 : first == 0xf0 ? 0x90 : 0x80;
    const unsigned char high = first == 0xed ? 0x9f : first == 0xf4 ? 0x8f : 0xbf;
    std::size_t good = 0;  // bytes of the sequence found well-formed
    if (width > 0) {
      good = 1;
      while (good < width && i + good < bytes.size()) {
        const unsigned char c = at(i + good);
        const bool fits = good == 1 ? c >= low && c <= high : continuation(c);
        if (!fits) break;
        ++good;
      }
    }
    if (good == width && width > 0) {
      i += width;
      continue;
    }
    // The bytes present fit but the text ends inside the sequence: E2 82 at the end is incomplete,
    // while E2 28 is an invalid sequence of 1 byte. A lead byte of width 0 is invalid even at the
    // end.
    if (width > 0 && i + good == bytes.size()) {
      return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    }
    return "invalid utf-8 sequence of " + std::to_string(std::max<std::size_t>(good, 1)) +
           " bytes from index " + std::to_string(i);
  }
  return std::nullopt;
}

std::string eof_at(std::size_t offset) {
  return "unexpected EOF at offset " + std::to_string(offset);
}

std::string file_name(std::string_view project_id, std::string_view kind) {
  return std::string(project_id) + (kind == "voice" ? ".voice.waveform" : ".waveform");
}

std::string_view kind_or_mix(const std::optional<std::string>& kind) {
  return kind ? std::string_view(*kind) : std::string_view("mix");
}

}  // namespace

shell::Json encode(const WaveformHeader& header) {
  auto info = shell::Json::object();
  info["sourcePath"] = header.source_path;
  info["tileDuration"] = header.tile_duration;
  info["peaksPerSec"] = header.peaks_per_sec;
  info["totalTiles"] = header.total_tiles;
  info["fixedGrid"] = header.fixed_grid;
  return info;
}

Result<std::string> encode_waveform_cache(const WaveformCachePayload& payload) {
  // A count or length past 32 bits would be stored wrapped and misread: refused instead.
  if (payload.tiles.size() > u32_max) {
    return CommandError("too many tiles: " + std::to_string(payload.tiles.size()));
  }
  if (payload.source_path.size() > u32_max) return CommandError("source path too long");
  std::vector<std::string> tiles;
  tiles.reserve(payload.tiles.size());
  std::size_t peak_bytes = 0;
  for (std::size_t i = 0; i < payload.tiles.size(); ++i) {
    auto decoded = base64_decode(payload.tiles[i]);
    if (!decoded.ok()) {
      return CommandError("tile " + std::to_string(i) +
                          " base64 decode: " + decoded.error().value.get<std::string>());
    }
    const auto length = decoded.value().size();
    // A peak takes four bytes. A 10-byte tile would be entered in the table as 2 peaks, and the
    // reader would then start the next tile 2 bytes too early.
    if (length % 4 != 0 || length / 4 > u32_max) {
      return CommandError("tile " + std::to_string(i) + " byte length " + std::to_string(length) +
                          " not multiple of 4");
    }
    peak_bytes += length;
    tiles.push_back(std::move(decoded.value()));
  }

  std::string file;
  // For a 10-byte path and two tiles of 3 and 0 peaks this is 21 + 10 + 8 + 12 + 8 = 59 bytes.
  file.reserve(header_size + payload.source_path.size() + 4 * tiles.size() + peak_bytes +
               trailer.size());
  file += magic;
  file += static_cast<char>(version);
  append_u32(file, static_cast<std::uint32_t>(tiles.size()));
  append_u32(file, payload.peaks_per_sec);
  append_u32(file, payload.tile_duration);
  append_u32(file, static_cast<std::uint32_t>(payload.source_path.size()));
  file += payload.source_path;
  // The table counts peaks, not bytes: a 12-byte tile is entered as 3. The reader multiplies by 4
  // again, so both sides must keep the same unit.
  for (const auto& tile : tiles) append_u32(file, static_cast<std::uint32_t>(tile.size() / 4));
  for (const auto& tile : tiles) file += tile;
  file += trailer;
  return file;
}

// Checks lengths in file order before reading, so the error names the first field that is cut off:
// a 15-byte file fails at offset 13. The length table and the peaks are not checked here, so a
// header can read well from a file whose tiles are cut short.
Result<WaveformHeader> read_waveform_header(std::string_view file) {
  if (file.size() < 4) return eof_at(0);
  if (file.substr(0, 4) != magic) {
    const auto found = file.substr(0, 4);
    return "invalid magic: expected RYWV, got " +
           (utf8_error(found) ? std::string("<invalid utf8>") : std::string(found));
  }
  if (file.size() < 5) return eof_at(4);
  if (static_cast<std::uint8_t>(file[4]) != version) {
    return "unsupported version: " + std::to_string(static_cast<unsigned char>(file[4]));
  }
  for (const std::size_t offset : {5, 9, 13, 17}) {
    if (file.size() < offset + 4) return eof_at(offset);
  }
  const std::size_t length = u32_at(file, 17);
  // The loop above has proved that at least 21 bytes exist, so this subtraction cannot wrap, and a
  // path length larger than the rest is refused before it is used.
  if (file.size() - header_size < length) return eof_at(header_size);
  const auto source = file.substr(header_size, length);
  if (auto error = utf8_error(source)) return "source_path utf8: " + *error;
  // The trailer is looked for at the very end of the buffer, not after the last tile, and its
  // absence only clears `fixed_grid`.
  return WaveformHeader{.source_path = std::string(source),
                        .tile_duration = u32_at(file, 13),
                        .peaks_per_sec = u32_at(file, 9),
                        .total_tiles = u32_at(file, 5),
                        .fixed_grid = file.size() >= trailer.size() &&
                                      file.substr(file.size() - trailer.size()) == trailer,
                        .table_offset = header_size + length};
}

Result<std::vector<std::optional<std::string>>> read_waveform_tiles(
    std::string_view file, const std::vector<std::uint32_t>& indices) {
  using Tiles = std::vector<std::optional<std::string>>;
  if (indices.empty()) return Tiles{};
  auto header = read_waveform_header(file);
  if (!header.ok()) return header.error();
  const std::size_t count = header.value().total_tiles;
  const std::size_t table = header.value().table_offset;
  // The header's path check keeps `table` within the file, so the subtraction cannot wrap. The
  // count comes from the file itself and must be held against the bytes present before the table
  // is read.
  if (file.size() - table < 4 * count) return std::string("unexpected EOF reading tile_lengths");

  // Indices {2, 2, 9} on a 3-tile file encode tile 2 once; the answer holds it twice, then nothing
  // for 9.
  const std::unordered_set<std::uint32_t> wanted(indices.begin(), indices.end());
  std::unordered_map<std::uint32_t, std::string> encoded;
  std::size_t start = table + 4 * count;
  // Tile offsets are not stored: each follows from the lengths before it, so the walk also passes
  // over tiles that were not requested. `start` stays at or below the file's size, which keeps the
  // subtraction from wrapping.
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t length = 4 * static_cast<std::size_t>(u32_at(file, table + 4 * i));
    if (file.size() - start < length) {
      return "unexpected EOF reading tile " + std::to_string(i) + " peaks";
    }
    const auto index = static_cast<std::uint32_t>(i);
    if (wanted.contains(index)) encoded[index] = base64_encode(file.substr(start, length));
    start += length;
  }

  Tiles tiles;
  tiles.reserve(indices.size());
  for (const auto index : indices) {
    const auto found = encoded.find(index);
    // Copied, not moved, because a repeated index needs the text again. An empty tile gives an
    // empty string, which differs from the missing value past the last tile.
    tiles.push_back(found == encoded.end() ? std::nullopt : std::optional(found->second));
  }
  return tiles;
}

Result<std::filesystem::path> waveform_cache_path(const shell::App& app,
                                                  std::string_view project_id,
                                                  std::string_view kind) {
  if (auto valid = validate_id(project_id); !valid.ok()) return valid.error();
  const auto folder = app.paths().cache / "waveforms";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return "create waveforms dir: " + error.message();
  return folder / file_name(project_id, kind);
}

Result<Nothing> save_waveform_cache(const shell::App& app, std::string_view project_id,
                                    const WaveformCachePayload& payload,
                                    const std::optional<std::string>& kind) {
  auto path = waveform_cache_path(app, project_id, kind_or_mix(kind));
  if (!path.ok()) return path.error();
  auto file = encode_waveform_cache(payload);
  if (!file.ok()) return file.error();
  // Written whole beside the old file and renamed over it: a failed write keeps the old one.
  if (auto written = replace_file_contents(path.value(), file.value()); !written.ok()) {
    return "write waveform cache: " + written.error().value.get<std::string>();
  }
  return Nothing{};
}

// A failure on the mix file is reported and ends the call before the voice file is tried; a
// failure to remove the voice file is ignored. A missing file is no failure.
Result<Nothing> delete_waveform_cache(const shell::App& app, std::string_view project_id) {
  auto mix = waveform_cache_path(app, project_id, "mix");
  if (!mix.ok()) return mix.error();
  if (names_regular_file(mix.value())) {
    std::error_code error;
    std::filesystem::remove(mix.value(), error);
    if (error) return "delete waveform cache: " + error.message();
  }
  if (auto voice = waveform_cache_path(app, project_id, "voice"); voice.ok()) {
    std::error_code ignored;
    std::filesystem::remove(voice.value(), ignored);
  }
  return Nothing{};
}

Result<std::optional<WaveformHeader>> get_waveform_cache_info(
    const shell::App& app, std::string_view project_id, const std::optional<std::string>& kind) {
  auto path = waveform_cache_path(app, project_id, kind_or_mix(kind));
  if (!path.ok()) return path.error();
  if (!names_regular_file(path.value())) return std::optional<WaveformHeader>();
  auto file = read_whole_file(path.value());
  if (!file.ok()) return "read waveform cache: " + file.error().value.get<std::string>();
  auto header = read_waveform_header(file.value());
  if (!header.ok()) {
    log::warn("velmiran::waveform_cache", "[waveform_cache] corrupt header for " +
                                              std::string(project_id) + ": " +
                                              header.error().value.get<std::string>());
    // Answered like a missing file, so a damaged header reads as no cache; a file that exists but
    // cannot be read is an error instead.
    return std::optional<WaveformHeader>();
  }
  return std::optional(std::move(header.value()));
}

Result<shell::Json> get_waveform_tiles(const shell::App& app, std::string_view project_id,
                                       const std::vector<std::uint32_t>& indices,
                                       const std::optional<std::string>& kind) {
  auto path = waveform_cache_path(app, project_id, kind_or_mix(kind));
  if (!path.ok()) return path.error();
  auto file = read_whole_file(path.value());
  if (!file.ok()) return "read waveform cache: " + file.error().value.get<std::string>();
  // Once an index is requested, a damaged header is an error here, unlike in the info query.
  auto tiles = read_waveform_tiles(file.value(), indices);
  if (!tiles.ok()) return tiles.error();
  auto list = shell::Json::array();
  for (auto& tile : tiles.value()) {
    list.push_back(tile ? shell::Json(std::move(*tile)) : shell::Json(nullptr));
  }
  auto answer = shell::Json::object();
  answer["tiles"] = std::move(list);
  return answer;
}

}  // namespace velmiran
