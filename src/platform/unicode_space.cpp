/*
 * Trims by narrowing a window over the caller's bytes: forward one code point at a time, then
 * backward, each way stopping at the first that is not white space. The result is a view into the
 * same memory, so it must not outlive the text.
 */
#include "platform/unicode_space.hpp"

#include <cstddef>

namespace velmiran::platform {
namespace {

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point that starts at `at` and its length; a malformed byte reads as itself, length 1.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
  if (byte < 0x80 || byte < 0xC0 || at + length > text.size()) return {byte, 1};
  // Keeps the payload bits of the lead byte: E3 80 80 starts from 3 and ends as U+3000.
  char32_t c = byte & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {byte, 1};
    c = (c << 6) | (next & 0x3F);
  }
  return {c, length};
}

// The start of the code point that ends just before `end`.
std::size_t start_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  // The bytes walked back over count as one code point only if decoding them reaches exactly
  // `end`; otherwise the last byte stands alone.
  return decode_at(text, start).second == end - start ? start : end - 1;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, length] = decode_at(text, begin);
    if (!is_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  // Text that is all white space has `begin` at the end already and gives an empty view.
  while (end > begin) {
    const std::size_t start = start_before(text, end);
    if (!is_space(decode_at(text, start).first)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace velmiran::platform
