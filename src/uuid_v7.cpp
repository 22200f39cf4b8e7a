/*
 * Packs the Unix time in milliseconds and two draws from a per-thread generator into 16 bytes,
 * stamps version and variant over them, and prints them as hex.
 */
#include "uuid_v7.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <random>

namespace velmiran {

std::string new_uuid_v7() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const auto milliseconds =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  std::array<std::uint8_t, 16> bytes{};
  // Highest byte first, so that later times also sort later as text.
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<std::uint8_t>(milliseconds >> (40 - 8 * i));
  const auto high = random();
  const auto low = random();
  for (int i = 6; i < 16; ++i) {
    // Bytes 6 to 10 come from `high` and 11 to 15 from `low`, each from a different shift.
    bytes[i] = static_cast<std::uint8_t>((i < 11 ? high : low) >> (8 * (i % 8)));
  }
  bytes[6] = static_cast<std::uint8_t>(0x70 | (bytes[6] & 0x0f));  // version 7
  bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3f));  // variant 10xx
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex[bytes[i] >> 4];
    text += hex[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace velmiran
