#include "log/utf8.hpp"

#include <cstdint>

namespace velmiran::log {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the longest valid prefix of one sequence at `at`: the whole sequence (1 to 4 bytes)
// when it is valid, else the maximal subpart to replace (at least 1 byte), with `valid` false.
struct Sequence {
  std::size_t length;
  bool valid;
};

Sequence sequence_at(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(bytes[at]);
  if (lead < 0x80) return {1, true};
  std::size_t expected = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  std::size_t length = 1;
  for (; length < expected && at + length < bytes.size(); ++length) {
    const auto byte = static_cast<std::uint8_t>(bytes[at + length]);
    const bool second = length == 1;
    if (byte < (second ? low : 0x80) || byte > (second ? high : 0xBF)) break;
  }
  return {length, length == expected};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto sequence = sequence_at(bytes, at);
    if (!sequence.valid) return false;
    at += sequence.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 8);
  for (std::size_t at = 0; at < bytes.size();) {
    const auto sequence = sequence_at(bytes, at);
    if (sequence.valid) {
      text.append(bytes.substr(at, sequence.length));
    } else {
      text.append(replacement_character);
    }
    at += sequence.length;
  }
  return text;
}

}  // namespace velmiran::log
