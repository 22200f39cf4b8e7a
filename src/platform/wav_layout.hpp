#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "commands/result.hpp"

namespace velmiran::platform {

// How a WAV's samples are stored: integer PCM (8, 16, 24 or 32 bits) or IEEE float (32 or 64
// bits), plain or extensible.
struct WavFormat {
  bool is_float = false;
  std::uint16_t bits = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
};

// Where a WAV's samples are: its format and its data chunk's bytes.
struct WavLayout {
  WavFormat format;
  std::uint64_t data_offset = 0;
  std::uint64_t data_size = 0;  // what the file holds of it: a file cut short announces more
};

// Fills `into` with the bytes of the open file `fd` from `offset`, retrying interruptions; the
// French cause of a failure ("fin de fichier inattendue" when the file holds less).
Result<Nothing> read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> into);

// Fills `into` with the file's bytes from `offset`, which the file is known to hold.
using WavRead = std::function<Result<Nothing>(std::uint64_t offset, std::span<std::uint8_t> into)>;

// The layout read from the header of a file of `size` bytes, up to its data chunk (never the
// samples); a read's error, or the French reason the file is not such a WAV.
Result<WavLayout> read_wav_layout(std::uint64_t size, const WavRead& read);

}  // namespace velmiran::platform
