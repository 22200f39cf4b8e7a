/*
 * Converts bytes to padded base64 text and back, with both directions sharing one alphabet. The
 * decoder first checks the whole text and counts the symbols and padding of its last quad, then
 * looks up values in a second pass that no longer tests for bad symbols. That order has to stay,
 * since the marker for a non-symbol would otherwise be mixed into the output. Empty input gives
 * empty output both ways.
 */
#include "platform/base64.hpp"

#include <array>

namespace velmiran {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char pad = '=';
constexpr std::uint8_t not_a_symbol = 0xff;

// The inverse of the alphabet, indexed by byte. Symbol values stop at 63, so the marker 0xff
// cannot collide with one.
constexpr std::array<std::uint8_t, 256> symbol_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(not_a_symbol);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}
constexpr auto values = symbol_values();

std::string symbol_error(std::string_view what, std::size_t offset, unsigned char byte) {
  return std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) +
         ".";
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto byte = [&bytes](std::size_t at) -> std::uint32_t {
    return static_cast<unsigned char>(bytes[at]);
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    // "abc" packs to 0x616263, which splits into 24, 22, 9 and 35, giving "YWJj".
    const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) text += alphabet[(group >> shift) & 0x3f];
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    // Missing bytes count as zero, which leaves the spare bits zero as the decoder demands: "a"
    // becomes 0x610000 and then "YQ==".
    const std::uint32_t group = byte(i) << 16 | (left == 2 ? byte(i + 1) << 8 : 0);
    text += alphabet[(group >> 18) & 0x3f];
    text += alphabet[(group >> 12) & 0x3f];
    text += left == 2 ? alphabet[(group >> 6) & 0x3f] : pad;
    text += pad;
  }
  return text;
}

Result<std::string> base64_decode(std::string_view text) {
  const auto byte_at = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto is_symbol = [](unsigned char byte) { return values[byte] != not_a_symbol; };
  const auto invalid_symbol = [](std::size_t offset, unsigned char byte) {
    return CommandError(symbol_error("Invalid symbol", offset, byte));
  };
  // A stray byte at the very end (a line feed, say) is named before anything earlier.
  const std::size_t remainder = text.size() % 4;
  if (remainder == 1 && byte_at(text.size() - 1) != pad && !is_symbol(byte_at(text.size() - 1))) {
    return invalid_symbol(text.size() - 1, byte_at(text.size() - 1));
  }
  // Every quad but the last is symbols only; the last (complete or not) may carry padding.
  const std::size_t body =
      text.size() - (remainder != 0 ? remainder : std::min<std::size_t>(text.size(), 4));
  // `body` is a multiple of 4: a text of 6 or 8 bytes gives 4, one of up to 4 bytes gives 0.
  for (std::size_t i = 0; i < body; ++i) {
    if (!is_symbol(byte_at(i))) return invalid_symbol(i, byte_at(i));
  }
  std::size_t morsels = 0;  // symbols of the last quad
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  for (std::size_t i = body; i < text.size(); ++i) {
    if (byte_at(i) == pad) {
      if (i - body < 2) return invalid_symbol(i, pad);  // a quad needs two symbols before "="
      if (pads++ == 0) first_pad = i;
      continue;
    }
    // Anything after padding blames the first "=", so "YQ=Q" reports offset 2.
    if (pads > 0) return invalid_symbol(first_pad, pad);
    if (!is_symbol(byte_at(i))) return invalid_symbol(i, byte_at(i));
    ++morsels;
  }
  // One symbol holds only 6 bits, less than a byte: "YWJjY" fails with length 5.
  if (!text.empty() && morsels < 2) {
    return CommandError("Invalid input length: " + std::to_string(body + morsels));
  }
  // Padding is mandatory, so "YQ" ends here with 2 % 4.
  if ((pads + morsels) % 4 != 0) return CommandError("Invalid padding");

  const std::size_t symbols = body + morsels;
  std::string bytes;
  bytes.reserve(symbols / 4 * 3 + 2);
  std::uint32_t group = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    group = group << 6 | values[byte_at(i)];
    if (i % 4 == 3) {
      bytes += static_cast<char>(group >> 16);
      bytes += static_cast<char>(group >> 8);
      bytes += static_cast<char>(group);
      group = 0;
    }
  }
  if (const std::size_t partial = symbols % 4; partial > 0) {
    // The last symbol's bits below the final byte must be zero.
    const std::uint32_t unused_mask = partial == 2 ? 0x0f : 0x03;
    const auto last = byte_at(symbols - 1);
    // Without this, "YR==" would decode to the same byte as "YQ=="; R is 17, and 17 & 0x0f leaves
    // 1.
    if ((values[last] & unused_mask) != 0) {
      return CommandError(symbol_error("Invalid last symbol", symbols - 1, last));
    }
    // Moves the partial group to where a full one would sit: "YQ" holds 0x610, shifted by 12 to
    // 0x610000, whose top byte is "a".
    group <<= 6 * (4 - partial);
    bytes += static_cast<char>(group >> 16);
    if (partial == 3) bytes += static_cast<char>(group >> 8);
  }
  return bytes;
}

}  // namespace velmiran
