/*
 * Finds the samples of a WAV by walking its chunks from the start, reading through a callback so
 * that the walk does not depend on where the bytes come from. Each chunk header gives the size
 * that leads to the next one. The format chunk is parsed and kept, and the data chunk ends the
 * walk with that format, its offset and its size. A failed read or an unsupported format stops it
 * at once.
 */
#include "platform/wav_layout.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/system_error_text.hpp"

namespace velmiran::platform {
namespace {

// Numbers are little-endian: 44 AC reads as 0xAC44, or 44100. The caller makes sure both bytes are
// there.
std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(bytes, at)) |
         (static_cast<std::uint32_t>(u16_at(bytes, at + 2)) << 16);
}

bool names(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view id) {
  return std::memcmp(bytes.data() + at, id.data(), 4) == 0;
}

// The fmt chunk's body (as much of it as the file holds).
Result<WavFormat> format_of(std::span<const std::uint8_t> body) {
  // 16 bytes reach the end of the bits field at offset 14, the last one a plain format needs.
  if (body.size() < 16) return CommandError("en-tête WAV incomplet");
  std::uint16_t tag = u16_at(body, 0);
  // WAVE_FORMAT_EXTENSIBLE names the real format in the first two bytes of its sub-format.
  if (tag == 0xFFFE && body.size() >= 26) tag = u16_at(body, 24);
  const WavFormat format{tag == 3, u16_at(body, 14), u16_at(body, 2), u32_at(body, 4)};
  const bool known_bits = format.is_float ? format.bits == 32 || format.bits == 64
                                          : format.bits == 8 || format.bits == 16 ||
                                                format.bits == 24 || format.bits == 32;
  if ((tag != 1 && tag != 3) || format.channels < 1 || format.sample_rate < 1 || !known_bits) {
    return CommandError("format WAV non pris en charge");
  }
  return format;
}

}  // namespace

Result<Nothing> read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> into) {
  while (!into.empty()) {
    const ssize_t got = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return CommandError(system_error_text(errno));
    if (got == 0) return CommandError("fin de fichier inattendue");
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped.
    into = into.subspan(static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  return Nothing{};
}

Result<WavLayout> read_wav_layout(std::uint64_t size, const WavRead& read) {
  std::uint8_t riff[12];
  if (size < sizeof riff) return CommandError("ce fichier n'est pas un WAV");
  if (auto read_riff = read(0, riff); !read_riff.ok()) return read_riff.error();
  if (!names(riff, 0, "RIFF") || !names(riff, 8, "WAVE")) {
    return CommandError("ce fichier n'est pas un WAV");
  }
  std::optional<WavFormat> format;
  // Asks for a whole 8-byte chunk header, which also keeps `size - body` below from wrapping.
  for (std::uint64_t at = sizeof riff; at + 8 <= size;) {
    std::uint8_t head[8];
    if (auto read_head = read(at, head); !read_head.ok()) return read_head.error();
    const std::uint64_t announced = u32_at(head, 4);
    const std::uint64_t body = at + 8;
    // A recording cut short may announce more than the file holds.
    const std::uint64_t held = std::min(announced, size - body);
    if (names(head, 0, "fmt ")) {
      // The fields read end at byte 26 of the chunk.
      std::uint8_t fmt[26] = {};
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(held, sizeof fmt));
      if (auto read_fmt = read(body, {fmt, length}); !read_fmt.ok()) return read_fmt.error();
      auto parsed = format_of({fmt, length});
      if (!parsed.ok()) return parsed.error();
      format = parsed.value();
    } else if (names(head, 0, "data")) {
      // Samples cannot be described without a format, so a data chunk that comes first is refused.
      if (!format) return CommandError("en-tête WAV incomplet");
      return WavLayout{*format, body, held};
    }
    // Chunks are padded to an even length: a 5-byte body at 20 puts the next header at 26. Using
    // the announced size, a chunk cut short moves past the end and stops the loop.
    at = body + announced + announced % 2;
  }
  return CommandError("aucune donnée audio dans ce WAV");
}

}  // namespace velmiran::platform
