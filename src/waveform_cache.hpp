#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmiran {

// The argument `payload` of `save_waveform_cache`: one source's peaks, tile by tile.
struct WaveformCachePayload {
  std::string source_path;
  std::uint32_t tile_duration;  // seconds per tile
  std::uint32_t peaks_per_sec;
  std::vector<std::string> tiles;  // base64 of little-endian f32 peaks; "" for an empty tile
};

}  // namespace velmiran
