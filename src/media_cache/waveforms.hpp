#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/result.hpp"
#include "shell/app.hpp"
#include "shell/json.hpp"

// The waveform cache: one "RYWV" file per project and kind (mix or voice) in the app cache's
// "waveforms" folder, holding the peaks the band reloads instead of extracting them again.
//
// File layout, little-endian, no gaps: "RYWV", version 1 (u8), tile count N (u32), peaks per
// second (u32), seconds per tile (u32), source length L (u32), the source path (UTF-8, L bytes),
// N tile lengths (u32, in 4-byte peaks), the tiles' f32 peaks back to back, then the trailer
// "RYWVgrd2" that marks a fixed tile grid. Readers take the trailer as optional.
namespace velmiran {

// The argument `payload` of `save_waveform_cache`: one source's peaks, tile by tile.
struct WaveformCachePayload {
  std::string source_path;
  std::uint32_t tile_duration;  // seconds per tile
  std::uint32_t peaks_per_sec;
  std::vector<std::string> tiles;  // base64 of little-endian f32 peaks; "" for an empty tile
};

struct WaveformHeader {
  std::string source_path;
  std::uint32_t tile_duration;
  std::uint32_t peaks_per_sec;
  std::uint32_t total_tiles;
  bool fixed_grid;           // the buffer ends with the trailer
  std::size_t table_offset;  // 21 + L: where the tile-length table starts
};

// The result of `get_waveform_cache_info`: the header without its table offset.
shell::Json encode(const WaveformHeader& header);

// The bytes of a whole file, allocated once at their final size.
Result<std::string> encode_waveform_cache(const WaveformCachePayload& payload);
Result<WaveformHeader> read_waveform_header(std::string_view file);
// One entry per requested index, in request order: the tile as base64, or nothing past the
// last tile. Every tile's bounds are checked; only requested tiles are encoded, once each.
Result<std::vector<std::optional<std::string>>> read_waveform_tiles(
    std::string_view file, const std::vector<std::uint32_t>& indices);

// "<cache>/waveforms/<id>.voice.waveform" for the kind "voice", else "<id>.waveform"; the
// folder exists afterwards. The id passes `validate_id` first.
Result<std::filesystem::path> waveform_cache_path(const shell::App& app,
                                                  std::string_view project_id,
                                                  std::string_view kind);

// The commands. An absent kind is the mix.
Result<Nothing> save_waveform_cache(const shell::App& app, std::string_view project_id,
                                    const WaveformCachePayload& payload,
                                    const std::optional<std::string>& kind);
Result<Nothing> delete_waveform_cache(const shell::App& app, std::string_view project_id);
// Nothing when there is no file or its header is damaged (reported on standard error).
Result<std::optional<WaveformHeader>> get_waveform_cache_info(
    const shell::App& app, std::string_view project_id, const std::optional<std::string>& kind);
// {"tiles": [base64 or null, ...]}
Result<shell::Json> get_waveform_tiles(const shell::App& app, std::string_view project_id,
                                       const std::vector<std::uint32_t>& indices,
                                       const std::optional<std::string>& kind);

}  // namespace velmiran
