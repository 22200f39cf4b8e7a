#include "cloud/ts_fragments.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int pmt_pid = 0x100;
constexpr int video_pid = 0x101;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) out += static_cast<char>(value);
  return out;
}

// One TS packet of `pid` carrying `payload` (at most 184 bytes), padded by stuffing.
std::string ts_packet(int pid, bool unit_start, const std::string& payload) {
  std::string packet = bytes({0x47, (unit_start ? 0x40 : 0) | (pid >> 8), pid & 0xff});
  if (payload.size() == 184) return packet + bytes({0x10}) + payload;
  const auto field = 183 - payload.size();
  packet += bytes({0x30, static_cast<int>(field)});
  if (field > 0) packet += bytes({0x00}) + std::string(field - 1, '\xff');
  return packet + payload;
}

std::string section_packet(int pid, const std::string& section) {
  return ts_packet(pid, true, bytes({0}) + section);
}

std::string pat() {
  return section_packet(0, bytes({0x00, 0xb0, 13, 0, 1, 0xc1, 0, 0, 0, 1, 0xe0 | (pmt_pid >> 8),
                                  pmt_pid & 0xff, 0, 0, 0, 0}));
}

std::string pmt() {
  return section_packet(pmt_pid, bytes({0x02,
                                        0xb0,
                                        18,
                                        0,
                                        1,
                                        0xc1,
                                        0,
                                        0,
                                        0xe1,
                                        0x01,
                                        0xf0,
                                        0,
                                        0x1b,
                                        0xe0 | (video_pid >> 8),
                                        video_pid & 0xff,
                                        0xf0,
                                        0,
                                        0,
                                        0,
                                        0,
                                        0}));
}

std::string ts_time(int marker, std::int64_t time) {
  return bytes({marker | static_cast<int>((time >> 29) & 0x0e),
                static_cast<int>((time >> 22) & 0xff), static_cast<int>(((time >> 14) & 0xfe) | 1),
                static_cast<int>((time >> 7) & 0xff), static_cast<int>(((time << 1) & 0xfe) | 1)});
}

// A video PES holding `data`, with a presentation time or none.
std::string pes(const std::string& data, std::optional<std::int64_t> pts) {
  std::string header = bytes({0, 0, 1, 0xe0, 0, 0, 0x80});
  if (!pts) return header + bytes({0x00, 0}) + data;
  return header + bytes({0x80, 5}) + ts_time(0x21, *pts) + data;
}

// The PES cut into TS packets of the video PID.
std::string pes_packets(const std::string& unit) {
  std::string out;
  for (std::size_t at = 0; at < unit.size(); at += 184) {
    out += ts_packet(video_pid, at == 0, unit.substr(at, 184));
  }
  return out;
}

struct Fragment {
  std::uint64_t decode_time;
  std::string sample;
};

std::uint32_t read32(const std::string& text, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(text[at + i]);
  return value;
}

// The fragments' decode times and samples, in order; fails on any box but moof and mdat.
std::vector<Fragment> fragments_of(const std::string& stream) {
  std::vector<Fragment> fragments;
  for (std::size_t at = 0; at + 8 <= stream.size();) {
    const auto size = read32(stream, at);
    const auto type = stream.substr(at + 4, 4);
    const auto body = stream.substr(at + 8, size - 8);
    if (type == "moof") {
      const auto tfdt = body.find("tfdt");
      EXPECT_NE(tfdt, std::string::npos);
      fragments.push_back(
          {(std::uint64_t{read32(body, tfdt + 8)} << 32) | read32(body, tfdt + 12), {}});
    } else {
      EXPECT_EQ(type, "mdat");
      if (!fragments.empty()) fragments.back().sample = body;
    }
    at += size;
  }
  return fragments;
}

// A frame cut over two bounded PES (the second without a time), fed in pieces that cut TS
// packets: each frame is one fragment with 4-byte NAL lengths, the NAL split by the PES
// boundary whole again.
TEST(TsFragmenter, OneFragmentPerFrameWhateverThePesAndReadBoundaries) {
  const auto first = bytes({0, 0, 0, 1, 0x65, 0xaa, 0xbb});
  const auto second_head = bytes({0, 0, 1, 0x41, 0x11});
  const auto second_tail = std::string(300, '\x22');
  const auto third = bytes({0, 0, 1, 0x41, 0x55, 0, 0, 1, 0x41, 0x66});
  const auto stream = pat() + pmt() + pes_packets(pes(first, 126000)) +
                      pes_packets(pes(second_head, 129600)) +
                      pes_packets(pes(second_tail, std::nullopt)) + pes_packets(pes(third, 133200));
  velmiran::TsFragmenter fragmenter;
  std::string out;
  const auto gather = [&out](std::string_view fragment) {
    out += fragment;
    return true;
  };
  for (std::size_t at = 0; at < stream.size(); at += 100) {
    ASSERT_TRUE(fragmenter.feed(std::string_view(stream).substr(at, 100), gather));
  }
  fragmenter.end_segment();
  ASSERT_TRUE(fragmenter.finish(gather));

  const auto fragments = fragments_of(out);
  ASSERT_EQ(fragments.size(), 3u);
  EXPECT_EQ(fragments[0].decode_time, 0u);
  EXPECT_EQ(fragments[1].decode_time, 3600u);
  EXPECT_EQ(fragments[2].decode_time, 7200u);
  EXPECT_EQ(fragments[0].sample, bytes({0, 0, 0, 3, 0x65, 0xaa, 0xbb}));
  EXPECT_EQ(fragments[1].sample, bytes({0, 0, 0x01, 0x2e, 0x41, 0x11}) + second_tail);
  EXPECT_EQ(fragments[2].sample, bytes({0, 0, 0, 2, 0x41, 0x55, 0, 0, 0, 2, 0x41, 0x66}));

  EXPECT_FALSE(velmiran::TsFragmenter().feed(std::string(188, 'x'), gather));
  // A refused fragment stops the rewrite.
  velmiran::TsFragmenter refused;
  const auto refuse = [](std::string_view) { return false; };
  ASSERT_TRUE(refused.feed(stream, refuse));
  EXPECT_FALSE(refused.finish(refuse));
}

// Start codes of three and four bytes wherever they fall against eight-byte words, among
// zeros that start nothing (emulation prevention, a zero before a two): each NAL unit whole.
TEST(TsFragmenter, NalUnitsAreFoundWhereverTheirStartCodesFall) {
  for (std::size_t shift = 0; shift < 17; ++shift) {
    const auto first = bytes({0x65}) + std::string(shift, 'x');
    const auto second = bytes({0x41, 0, 0, 3, 1, 0x12, 0, 0, 2, 0, 0x33}) + std::string(shift, 'y');
    const auto third = bytes({0x41, 0x7f});
    const auto frame =
        bytes({0, 0, 0, 1}) + first + bytes({0, 0, 1}) + second + bytes({0, 0, 0, 1}) + third;
    velmiran::TsFragmenter fragmenter;
    std::string out;
    const auto gather = [&out](std::string_view fragment) {
      out += fragment;
      return true;
    };
    ASSERT_TRUE(fragmenter.feed(pat() + pmt() + pes_packets(pes(frame, 90000)), gather));
    ASSERT_TRUE(fragmenter.finish(gather));

    const auto fragments = fragments_of(out);
    ASSERT_EQ(fragments.size(), 1u) << "shift " << shift;
    const auto length = [](const std::string& nal) {
      return bytes({0, 0, 0, static_cast<int>(nal.size())});
    };
    EXPECT_EQ(fragments[0].sample,
              length(first) + first + length(second) + second + length(third) + third)
        << "shift " << shift;
  }
}

// Long NAL units of every byte value (zeros and ones among them, emulation prevention after
// each pair of zeros) behind start codes of three and four bytes: each one whole, over the
// positions a search that looks at many bytes at once passes in one step.
TEST(TsFragmenter, LongNalUnitsOfEveryByteAreFoundWhole) {
  std::uint32_t seed = 7;
  const auto next_byte = [&seed] {
    seed = seed * 1664525 + 1013904223;
    return static_cast<int>(seed >> 24);
  };
  std::string frame;
  std::string expected;
  for (int unit = 0; unit < 40; ++unit) {
    std::string nal = bytes({unit == 0 ? 0x65 : 0x41});
    const auto length = 1 + static_cast<std::size_t>(next_byte()) * 3;
    while (nal.size() < length) {
      const int value = next_byte() % 4 == 0 ? next_byte() % 3 : next_byte();
      const bool after_zeros =
          nal.size() >= 2 && nal[nal.size() - 1] == 0 && nal[nal.size() - 2] == 0;
      if (after_zeros && value <= 3) nal += '\x03';
      nal += static_cast<char>(value);
    }
    if (nal.back() == 0) nal += '\x80';
    frame += next_byte() % 2 == 0 ? bytes({0, 0, 1}) : bytes({0, 0, 0, 1});
    frame += nal;
    const auto size = static_cast<std::uint32_t>(nal.size());
    expected += bytes({static_cast<int>(size >> 24), static_cast<int>((size >> 16) & 0xff),
                       static_cast<int>((size >> 8) & 0xff), static_cast<int>(size & 0xff)}) +
                nal;
  }
  velmiran::TsFragmenter fragmenter;
  std::string out;
  const auto gather = [&out](std::string_view fragment) {
    out += fragment;
    return true;
  };
  ASSERT_TRUE(fragmenter.feed(pat() + pmt() + pes_packets(pes(frame, 90000)), gather));
  ASSERT_TRUE(fragmenter.finish(gather));
  const auto fragments = fragments_of(out);
  ASSERT_EQ(fragments.size(), 1u);
  EXPECT_EQ(fragments[0].sample, expected);
}

}  // namespace
