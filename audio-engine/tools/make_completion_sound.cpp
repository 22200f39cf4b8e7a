// Writes the engine's completion chime: a RIFF/WAVE file of 294,396 bytes with the chunks
// "fmt " (PCM, 2 channels, 44,100 Hz, 24 bits), "bext" (602 zero bytes), "junk" (28 zero
// bytes) and "data" (48,951 frames, 293,706 bytes, from byte 690). The sound is ours: two
// decaying partials a fifth apart, the upper one slightly later on the right. Deterministic.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t rate = 44'100;
constexpr std::uint32_t frames = 48'951;

void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(v & 0xff);
  out.push_back((v >> 8) & 0xff);
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_u16(out, v & 0xffff);
  put_u16(out, v >> 16);
}
void put_tag(std::vector<std::uint8_t>& out, const char* tag) {
  out.insert(out.end(), tag, tag + 4);
}
void put_zero_chunk(std::vector<std::uint8_t>& out, const char* tag, std::uint32_t size) {
  put_tag(out, tag);
  put_u32(out, size);
  out.insert(out.end(), size, 0);
}

// One channel's value at frame i, within ±0.9.
double chime(std::uint32_t i, double delay) {
  const double t = i / static_cast<double>(rate);
  double value = 0.0;
  const double partials[][3] = {{784.0, 0.55, 3.2}, {1174.66, 0.35, 4.5}, {1568.0, 0.1, 7.0}};
  for (const auto& [frequency, level, decay] : partials) {
    const double local = t - (frequency > 1000.0 ? delay : 0.0);
    if (local <= 0.0) continue;
    const double attack = std::min(1.0, local / 0.004);
    value += level * attack * std::exp(-decay * local) *
             std::sin(2 * std::numbers::pi * frequency * local);
  }
  const double tail = std::min(1.0, (frames - 1 - i) / (0.05 * rate));  // ends in silence
  return 0.9 * value * tail;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_completion_sound OUTPUT.wav\n";
    return 2;
  }
  const std::uint32_t data_size = frames * 6;
  std::vector<std::uint8_t> out;
  put_tag(out, "RIFF");
  put_u32(out, 4 + (8 + 16) + (8 + 602) + (8 + 28) + (8 + data_size));
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 2);
  put_u32(out, rate);
  put_u32(out, rate * 6);
  put_u16(out, 6);
  put_u16(out, 24);
  put_zero_chunk(out, "bext", 602);
  put_zero_chunk(out, "junk", 28);
  put_tag(out, "data");
  put_u32(out, data_size);
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (const double delay : {0.0, 0.012}) {
      const auto value = static_cast<std::int32_t>(std::lround(chime(i, delay) * 8'388'607.0));
      const auto bits = static_cast<std::uint32_t>(value);
      out.push_back(bits & 0xff);
      out.push_back((bits >> 8) & 0xff);
      out.push_back((bits >> 16) & 0xff);
    }
  }
  std::ofstream file(std::string(argv[1]) + ".part", std::ios::binary);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  file.close();
  if (!file || std::rename((std::string(argv[1]) + ".part").c_str(), argv[1]) != 0) return 1;
  return 0;
}
