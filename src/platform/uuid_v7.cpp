#include "platform/uuid_v7.hpp"

#include <sys/random.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace velmiran {
namespace {

// Bytes from the kernel's cryptographic generator: the ids double as access tokens.
template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
  std::array<std::uint8_t, N> bytes{};
  std::size_t filled = 0;
  while (filled < N) {
    const ssize_t got = getrandom(bytes.data() + filled, N - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

std::uint64_t unix_milliseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The 48-bit time and 12-bit counter of the next id: a new millisecond starts the counter at a
// random value below 2048; ids within one millisecond (or after the clock went back) count up,
// and a counter that runs out borrows the next millisecond. Ids of the process only grow.
std::pair<std::uint64_t, std::uint16_t> next_time_and_counter() {
  static std::mutex lock;
  static std::uint64_t last_milliseconds = 0;
  static std::uint16_t counter = 0;
  std::lock_guard guard(lock);
  const auto now = unix_milliseconds();
  if (now > last_milliseconds) {
    const auto seed = random_bytes<2>();
    last_milliseconds = now;
    counter = static_cast<std::uint16_t>((seed[0] << 8 | seed[1]) & 0x07ff);
  } else if (++counter > 0x0fff) {
    ++last_milliseconds;
    counter = 0;
  }
  return {last_milliseconds, counter};
}

}  // namespace

std::string new_uuid_v7() {
  const auto [milliseconds, counter] = next_time_and_counter();
  auto bytes = random_bytes<16>();
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<std::uint8_t>(milliseconds >> (40 - 8 * i));
  bytes[6] = static_cast<std::uint8_t>(0x70 | (counter >> 8));  // version 7
  bytes[7] = static_cast<std::uint8_t>(counter);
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
