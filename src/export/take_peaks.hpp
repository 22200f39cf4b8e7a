#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/result.hpp"
#include "shell/json.hpp"

namespace velmiran {

// The waveform of a take file as the dubbing workspace draws it: `peaks_per_sec` peaks per
// second, each the largest |sample| (at most 1) of its slice of the first channel. The WAV's
// data is read in blocks, so a long take never sits whole in memory; a file cut short is read
// as far as its data goes.
struct TakePeaks {
  std::vector<float> peaks;
  double duration = 0;  // seconds of sound in the file
};

// Peaks of a WAV of integer PCM (8, 16, 24 or 32 bits) or IEEE float (32 or 64 bits), plain or
// extensible; the French reason when the file cannot be read or is not such a WAV.
Result<TakePeaks> read_take_peaks(const std::filesystem::path& file, std::uint32_t peaks_per_sec);

// {"peaksB64": little-endian f32 peaks in base64, "duration": seconds}
shell::Json encode(const TakePeaks& peaks);

// The command: the peaks of the take file at `file_path` (an absolute path), 1 to 8000 per second.
Result<TakePeaks> get_take_peaks(const std::string& file_path, std::uint32_t peaks_per_sec);

}  // namespace velmiran
