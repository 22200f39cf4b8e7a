/*
 * Rewrites H.264 carried in MPEG-TS as fragmented MP4 without touching the coded pictures.
 * `ts_h264_layout` finds the parameter sets in the first bytes and `h264_fragments_init` turns
 * them into the header that must precede the fragments. `TsFragmenter::feed` then cuts the input
 * into packets, follows the PAT to the PMT to the video PID, gathers PES into frames and swaps
 * start codes for lengths. One frame is held back, since its duration is known only from the next
 * decode time, so `finish` has to be called after the last bytes. Track number, time scale and
 * length size are fixed on both sides and must agree.
 */
#include "cloud/ts_fragments.hpp"

#include <cstring>
#include <vector>

namespace velmiran {
namespace {

constexpr std::size_t ts_packet = 188;
constexpr int h264_stream_type = 0x1b;
constexpr std::int64_t ts_wrap = std::int64_t{1} << 33;  // 90 kHz times wrap at 33 bits
constexpr std::uint32_t non_sync_sample = 0x00010000;
constexpr std::uint32_t sync_sample = 0x02000000;  // depends on no other sample
// A fragment's moof (mfhd, traf with tfhd, tfdt and a one-sample trun) and its mdat's header.
constexpr std::size_t fragment_head_size = 8 + 16 + 8 + 16 + 20 + 36 + 8;

// Big-endian writers of MP4 boxes.
void put8(std::string& out, unsigned value) {
  // The mask keeps the low byte, so the wider writers can pass a shifted value without trimming
  // it.
  out += static_cast<char>(value & 0xff);
}
void put16(std::string& out, unsigned value) {
  // The comma operator fixes the order, high half first: 0x1234 is appended as 12 34.
  put8(out, value >> 8), put8(out, value);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value >> 16), put16(out, value);
}
void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value >> 32)),
      put32(out, static_cast<std::uint32_t>(value));
}
// The size field counts its own 8-byte header: a 4-byte body gives a box of size 12.
std::string box(std::string_view type, std::string_view body) {
  std::string out;
  put32(out, static_cast<std::uint32_t>(8 + body.size()));
  out += type;
  out += body;
  return out;
}
// Version and flags share one word, the version in the top 8 bits: version 1 with flags 0 gives 01
// 00 00 00.
std::string full_box(std::string_view type, unsigned version, std::uint32_t flags,
                     std::string_view body) {
  std::string head;
  put32(head, (version << 24) | flags);
  return box(type, head + std::string(body));
}
// The identity transform of the movie and track headers: 0x10000 is 1.0 in 16.16 fixed point, and
// the last entry, 0x40000000, is 1.0 in 2.30.
std::string unity_matrix() {
  std::string out;
  for (const std::uint32_t value : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) {
    put32(out, value);
  }
  return out;
}

// Reads the bits of an SPS (emulation prevention removed); past the end it reads zeros and
// says so.
class BitReader {
 public:
  explicit BitReader(std::string_view nal) {
    // Starts at 1 to leave out the NAL header byte. A 03 after two zeros is an inserted byte and
    // is dropped, so 00 00 03 01 is read as 00 00 01.
    for (std::size_t i = 1; i < nal.size(); ++i) {
      if (i >= 3 && nal[i] == 3 && nal[i - 1] == 0 && nal[i - 2] == 0) continue;
      bytes_.push_back(static_cast<unsigned char>(nal[i]));
    }
  }
  bool overrun() const { return overrun_; }
  std::uint32_t bits(int count) {
    std::uint32_t value = 0;
    while (count-- > 0) value = value << 1 | bit();
    return value;
  }
  // Exp-Golomb: n zeros, a one, then n more bits. For 00101, n is 2 and the tail is 01, giving 4 -
  // 1 + 1 = 4. More than 31 zeros would shift out of 32 bits, so that is reported as an overrun;
  // the same test ends the loop at the end of the data, where every bit reads as zero.
  std::uint32_t golomb() {
    int zeros = 0;
    while (bit() == 0) {
      if (++zeros > 31 || overrun_) {
        overrun_ = true;
        return 0;
      }
    }
    return (std::uint32_t{1} << zeros) - 1 + bits(zeros);
  }
  std::int32_t signed_golomb() {
    const auto value = golomb();
    // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 become 1, -1, 2, -2.
    return value & 1 ? static_cast<std::int32_t>((value + 1) / 2)
                     : -static_cast<std::int32_t>(value / 2);
  }

 private:
  std::uint32_t bit() {
    if (position_ >= bytes_.size() * 8) {
      overrun_ = true;
      return 0;
    }
    // Bits are taken from the most significant down: position 0 is bit 7 of the first byte.
    const auto value = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1;
    ++position_;
    return value;
  }
  std::vector<unsigned char> bytes_;
  std::size_t position_ = 0;
  bool overrun_ = false;
};

// Profiles whose SPS carries the extra chroma, bit depth and scaling fields. A wrong answer here
// would shift every field read afterwards.
bool high_profile(std::uint32_t profile) {
  for (const std::uint32_t high :
       {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u}) {
    if (profile == high) return true;
  }
  return false;
}

// The displayed width and height an SPS gives.
bool read_picture_size(std::string_view sps, std::uint32_t& width, std::uint32_t& height) {
  // An SPS has no field offsets, so each field before the size must be consumed in order, even
  // when its value is discarded. `width` and `height` are written only on success.
  BitReader reader(sps);
  const auto profile = reader.bits(8);
  reader.bits(16);
  reader.golomb();
  // Profiles without the chroma field are 4:2:0, which is format 1.
  std::uint32_t chroma = 1;
  if (high_profile(profile)) {
    chroma = reader.golomb();
    if (chroma == 3) reader.bits(1);
    reader.golomb(), reader.golomb(), reader.bits(1);
    if (reader.bits(1)) {
      // Scaling lists are walked only to get past them: 8 lists, or 12 for 4:4:4, the first six
      // with 16 entries and the others with 64.
      for (int list = 0; list < (chroma != 3 ? 8 : 12) && !reader.overrun(); ++list) {
        if (!reader.bits(1)) continue;
        int last = 8;
        int next = 8;
        for (int j = 0; j < (list < 6 ? 16 : 64) && !reader.overrun(); ++j) {
          // Once `next` becomes 0 the rest of the list repeats the last value and has no bits of
          // its own, so nothing more may be read for it.
          if (next != 0) next = (last + reader.signed_golomb() + 256) % 256;
          if (next != 0) last = next;
        }
      }
    }
  }
  reader.golomb();
  const auto order = reader.golomb();
  // The picture order type decides what follows: one value for 0, a group with a counted list for
  // 1, nothing for 2.
  if (order == 0) {
    reader.golomb();
  } else if (order == 1) {
    reader.bits(1), reader.signed_golomb(), reader.signed_golomb();
    const auto cycle = reader.golomb();
    for (std::uint32_t i = 0; i < cycle && i < 256 && !reader.overrun(); ++i) {
      reader.signed_golomb();
    }
  }
  reader.golomb(), reader.bits(1);
  const auto width_mbs = reader.golomb() + 1;
  const auto height_units = reader.golomb() + 1;
  const auto frames_only = reader.bits(1);
  if (!frames_only) reader.bits(1);
  reader.bits(1);
  // The limit of 1024 units of 16 pixels keeps the products below small and turns away sizes that
  // come from a misread SPS.
  if (width_mbs > 1024 || height_units > 1024) return false;
  std::uint32_t w = width_mbs * 16;
  // Without `frames_only` a height unit covers a pair of field rows and counts double. With it, 68
  // units give 1088 lines.
  std::uint32_t h = (2 - frames_only) * height_units * 16;
  if (reader.bits(1)) {
    // Cropping is counted in chroma steps. For progressive 4:2:0 the vertical step is 2, so a
    // bottom crop of 4 takes 1088 down to 1080.
    const std::uint32_t unit_x = chroma == 0 || chroma == 3 ? 1 : 2;
    const std::uint32_t unit_y = (chroma == 1 ? 2 : 1) * (2 - frames_only);
    const auto left = reader.golomb(), right = reader.golomb();
    const auto top = reader.golomb(), bottom = reader.golomb();
    if ((left + right) * unit_x >= w || (top + bottom) * unit_y >= h) return false;
    w -= (left + right) * unit_x;
    h -= (top + bottom) * unit_y;
  }
  // One check at the end is enough: reads past the end return zeros and leave the flag set.
  if (reader.overrun()) return false;
  width = w;
  height = h;
  return true;
}

// The payload of a TS packet, and where it starts a unit (section or PES); nothing for a
// packet without payload or not in sync.
struct Payload {
  int pid;
  bool unit_start;
  const unsigned char* data;
  std::size_t size;
};
std::optional<Payload> payload_of(const unsigned char* packet) {
  // The caller must supply 188 readable bytes. The sync byte is tested before the header fields
  // are used.
  if (packet[0] != 0x47) return std::nullopt;
  const int pid = ((packet[1] & 0x1f) << 8) | packet[2];
  const bool unit_start = (packet[1] & 0x40) != 0;
  const int control = (packet[3] >> 4) & 3;
  std::size_t start = 4;
  // 0 is reserved and 2 means an adaptation field with no payload.
  if (control == 0 || control == 2) return std::nullopt;
  // The adaptation field has a length byte that does not count itself: a length of 7 puts the
  // payload at 4 + 1 + 7 = 12 and leaves 176 bytes.
  if (control == 3) start += 1 + std::size_t{packet[4]};
  if (start >= ts_packet) return std::nullopt;
  return Payload{pid, unit_start, packet + start, ts_packet - start};
}

// The section a unit-start payload carries (past its pointer field), or nothing.
std::optional<std::string_view> section_of(const Payload& payload) {
  if (!payload.unit_start || payload.size < 1) return std::nullopt;
  // The pointer field tells how many bytes to pass before the section. The 12-bit length counts
  // from after the first 3 bytes, so a length of 13 makes a section of 16.
  const std::size_t skip = 1 + std::size_t{payload.data[0]};
  if (skip + 3 > payload.size) return std::nullopt;
  const auto* section = payload.data + skip;
  const std::size_t length = 3 + (((section[1] & 0x0f) << 8) | section[2]);
  if (skip + length > payload.size) return std::nullopt;  // tables span one packet here
  return std::string_view(reinterpret_cast<const char*>(section), length);
}

// Takes the first entry whose program number is not 0, since 0 names the network table. Entries of
// 4 bytes run from offset 8 to the 4-byte CRC; the minimum size of 16 leaves room for one. -1
// means none was found.
int pmt_pid_of(std::string_view pat) {
  if (pat.size() < 16 || static_cast<unsigned char>(pat[0]) != 0) return -1;
  for (std::size_t at = 8; at + 4 <= pat.size() - 4; at += 4) {
    const auto* entry = reinterpret_cast<const unsigned char*>(pat.data() + at);
    if (((entry[0] << 8) | entry[1]) != 0) return ((entry[2] & 0x1f) << 8) | entry[3];
  }
  return -1;
}

// The PID of the first video stream of a PMT when it is H.264, -2 when it is another codec.
int h264_pid_of(std::string_view pmt) {
  if (pmt.size() < 16 || static_cast<unsigned char>(pmt[0]) != 2) return -1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(pmt.data());
  // Stream entries start after the 12-byte head and the program descriptors, whose length is in
  // bytes 10 and 11.
  std::size_t at = 12 + (((bytes[10] & 0x0f) << 8) | bytes[11]);
  const std::size_t end = pmt.size() - 4;
  while (at + 5 <= end) {
    const int type = bytes[at];
    const int pid = ((bytes[at + 1] & 0x1f) << 8) | bytes[at + 2];
    // Steps over the 5-byte entry and its descriptors before the type is judged, so audio and
    // other streams are simply passed by.
    at += 5 + (((bytes[at + 3] & 0x0f) << 8) | bytes[at + 4]);
    if (type == h264_stream_type) return pid;
    // MPEG-1/2 and MPEG-4 video, HEVC: a picture this does not rewrite.
    if (type == 0x01 || type == 0x02 || type == 0x10 || type == 0x24) return -2;
  }
  return -1;
}

// A 33-bit time is spread over 5 bytes with marker bits between its parts, which the masks and the
// last shift remove. 21 00 05 BF 21 gives 65536 + 24448 + 16 = 90000, one second.
std::int64_t ts_time(const unsigned char* at) {
  return (std::int64_t{at[0] & 0x0e} << 29) | (std::int64_t{at[1]} << 22) |
         (std::int64_t{at[2] & 0xfe} << 14) | (std::int64_t{at[3]} << 7) | (at[4] >> 1);
}

// The elementary bytes and times of a whole PES; nothing when its header does not hold.
struct PesUnit {
  std::string_view data;
  std::optional<std::int64_t> pts;
  std::optional<std::int64_t> dts;
};
std::optional<PesUnit> pes_unit(std::string_view pes) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(pes.data());
  if (pes.size() < 9 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1) return std::nullopt;
  // Byte 8 gives the length of the optional header part, so the data starts at 9 plus that. The
  // returned view points into `pes` and is valid only while that buffer stays unchanged.
  const std::size_t header = 9 + std::size_t{bytes[8]};
  if (header > pes.size()) return std::nullopt;
  PesUnit unit{pes.substr(header), std::nullopt, std::nullopt};
  const int flags = bytes[7] >> 6;
  // The upper flag bit announces a presentation time and both bits a decode time too. Each takes 5
  // bytes, hence the header lengths of 14 and 19.
  if ((flags & 2) && header >= 14) unit.pts = ts_time(bytes + 9);
  if (flags == 3 && header >= 19) unit.dts = ts_time(bytes + 14);
  return unit;
}

// Whether a start code ("00 00 01") begins at one of the 16 positions from `at`, the positions
// compared side by side.
bool start_code_among(const unsigned char* at) {
  using Lanes = unsigned char __attribute__((vector_size(16)));
  Lanes first, second, third;
  std::memcpy(&first, at, sizeof first);
  std::memcpy(&second, at + 1, sizeof second);
  // This load reaches `at + 17`, so the caller must guarantee 18 readable bytes.
  std::memcpy(&third, at + 2, sizeof third);
  // A comparison sets every bit of a matching lane, so a lane survives both ANDs only where 0, 0
  // and 1 follow each other. The two halves then tell whether one did.
  const auto found = (first == 0) & (second == 0) & (third == 1);
  std::uint64_t halves[2];
  std::memcpy(halves, &found, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// Where the first start code at or after `from` begins, or the size. Coded pictures hold many
// zeros and ones: positions are looked at sixteen at a time, not byte by byte.
std::size_t start_code_at(std::string_view bytes, std::size_t from) {
  constexpr std::size_t lanes = 16;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto size = bytes.size();
  auto at = from;
  while (at + lanes + 2 <= size && !start_code_among(data + at)) at += lanes;
  // Finds the exact position inside the block that matched, and also covers the tail too short for
  // a 16-wide look.
  for (; at + 3 <= size; ++at) {
    if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) return at;
  }
  return size;
}

// Calls `each` with every NAL unit of Annex B bytes (start codes and trailing zeros removed).
template <class Each>
void for_each_nal(std::string_view bytes, Each each) {
  for (auto at = start_code_at(bytes, 0); at < bytes.size();) {
    const auto begin = at + 3;
    const auto next = start_code_at(bytes, begin);
    // A 4-byte start code is found at its second zero, so its first zero lands at the end of the
    // previous unit; trimming the zeros removes it.
    auto end = next;
    while (end > begin && bytes[end - 1] == 0) --end;
    // Empty units are skipped, which lets the callbacks read `nal[0]` without a test.
    if (end > begin) each(bytes.substr(begin, end - begin));
    at = next;
  }
}

}  // namespace

// `head` must begin on a packet boundary. A PES is known to be whole only when the next one
// starts, so `head` has to reach into the second video PES; the first one alone decides the
// answer.
std::optional<H264Layout> ts_h264_layout(std::string_view head) {
  int pmt_pid = -1;
  int video_pid = -1;
  std::string pes;
  const auto layout_of = [](std::string_view pes) -> std::optional<H264Layout> {
    const auto unit = pes_unit(pes);
    if (!unit) return std::nullopt;
    H264Layout layout;
    for_each_nal(unit->data, [&](std::string_view nal) {
      const int type = nal[0] & 0x1f;
      if (type == 7 && layout.sps.empty()) layout.sps = nal;
      if (type == 8 && layout.pps.empty()) layout.pps = nal;
    });
    // The avcC box copies three bytes after the SPS header and stores both sizes in 16 bits, which
    // sets the limits tested here.
    if (layout.sps.size() < 4 || layout.pps.empty() || layout.sps.size() > 0xffff ||
        layout.pps.size() > 0xffff || !read_picture_size(layout.sps, layout.width, layout.height)) {
      return std::nullopt;
    }
    return layout;
  };
  for (std::size_t at = 0; at + ts_packet <= head.size(); at += ts_packet) {
    const auto payload = payload_of(reinterpret_cast<const unsigned char*>(head.data() + at));
    if (!payload) continue;
    // PIDs from packets are never negative, so the -1 of an unknown table or stream matches no
    // packet.
    if (payload->pid == 0 && pmt_pid < 0) {
      if (const auto pat = section_of(*payload)) pmt_pid = pmt_pid_of(*pat);
    } else if (payload->pid == pmt_pid && video_pid == -1) {
      if (const auto pmt = section_of(*payload)) video_pid = h264_pid_of(*pmt);
      if (video_pid == -2) return std::nullopt;
    } else if (payload->pid == video_pid) {
      if (payload->unit_start && !pes.empty()) return layout_of(pes);
      // Packets before the first unit start belong to a PES whose beginning was not seen and are
      // dropped.
      if (payload->unit_start || !pes.empty()) {
        pes.append(reinterpret_cast<const char*>(payload->data), payload->size);
      }
    }
  }
  return std::nullopt;
}

// Describes one video track with empty sample tables, because the samples are described in the
// fragments. Durations stay 0 for the same reason.
std::string h264_fragments_init(const H264Layout& layout) {
  std::string ftyp;
  ftyp += "iso5";
  put32(ftyp, 512);
  ftyp += "iso5iso6mp41";
  std::string mvhd;
  put32(mvhd, 0), put32(mvhd, 0), put32(mvhd, 1000), put32(mvhd, 0);
  put32(mvhd, 0x10000), put16(mvhd, 0x100), mvhd.append(10, '\0');
  mvhd += unity_matrix();
  mvhd.append(24, '\0'), put32(mvhd, 2);
  std::string tkhd;
  put32(tkhd, 0), put32(tkhd, 0), put32(tkhd, 1), put32(tkhd, 0), put32(tkhd, 0);
  tkhd.append(8, '\0'), put16(tkhd, 0), put16(tkhd, 0), put16(tkhd, 0), put16(tkhd, 0);
  tkhd += unity_matrix();
  // Track sizes are 16.16 fixed point, so the pixels go into the upper half.
  put32(tkhd, layout.width << 16), put32(tkhd, layout.height << 16);
  std::string mdhd;
  // 90000 ticks per second is the TS clock, which lets `emit` write decode times and durations
  // without converting them.
  put32(mdhd, 0), put32(mdhd, 0), put32(mdhd, 90000), put32(mdhd, 0), put16(mdhd, 0x55c4);
  put16(mdhd, 0);
  std::string hdlr;
  put32(hdlr, 0), hdlr += "vide", hdlr.append(12, '\0'), hdlr += "VideoHandler", put8(hdlr, 0);
  std::string avcc;
  // The three bytes after the SPS header are profile, compatibility and level. The low bits of
  // 0xff say that NAL lengths take 4 bytes, matching what `frame_ends` writes; those of 0xe1
  // announce one SPS.
  put8(avcc, 1), avcc += layout.sps.substr(1, 3), put8(avcc, 0xff), put8(avcc, 0xe1);
  put16(avcc, static_cast<unsigned>(layout.sps.size())), avcc += layout.sps;
  put8(avcc, 1), put16(avcc, static_cast<unsigned>(layout.pps.size())), avcc += layout.pps;
  std::string avc1;
  avc1.append(6, '\0'), put16(avc1, 1), avc1.append(16, '\0');
  put16(avc1, layout.width), put16(avc1, layout.height);
  put32(avc1, 0x480000), put32(avc1, 0x480000), put32(avc1, 0), put16(avc1, 1);
  avc1.append(32, '\0'), put16(avc1, 0x18), put16(avc1, 0xffff);
  std::string stsd;
  put32(stsd, 1), stsd += box("avc1", avc1 + box("avcC", avcc));
  std::string empty_table;
  put32(empty_table, 0);
  std::string stsz;
  put32(stsz, 0), put32(stsz, 0);
  const auto stbl =
      box("stbl", full_box("stsd", 0, 0, stsd) + full_box("stts", 0, 0, empty_table) +
                      full_box("stsc", 0, 0, empty_table) + full_box("stsz", 0, 0, stsz) +
                      full_box("stco", 0, 0, empty_table));
  std::string vmhd;
  put16(vmhd, 0), vmhd.append(6, '\0');
  std::string dref;
  // Flag 1 on the empty "url " box says that the media is in this same file.
  put32(dref, 1), dref += full_box("url ", 0, 1, "");
  const auto minf =
      box("minf", full_box("vmhd", 0, 1, vmhd) + box("dinf", full_box("dref", 0, 0, dref)) + stbl);
  const auto trak = box(
      "trak", full_box("tkhd", 0, 3, tkhd) +
                  box("mdia", full_box("mdhd", 0, 0, mdhd) + full_box("hdlr", 0, 0, hdlr) + minf));
  std::string trex;
  // Track 1 with sample description 1, the number that `emit` writes in tfhd. The default
  // duration, size and flags are 0 because each trun gives its own.
  put32(trex, 1), put32(trex, 1), put32(trex, 0), put32(trex, 0), put32(trex, 0);
  return box("ftyp", ftyp) + box("moov", full_box("mvhd", 0, 0, mvhd) + trak +
                                             box("mvex", full_box("trex", 0, 0, trex)));
}

bool TsFragmenter::feed(std::string_view bytes, const Sink& sink) {
  if (!partial_.empty()) {
    // Completes the packet cut by the previous read first. After a read of 200 bytes, 12 are kept
    // and the next read supplies the missing 176.
    const auto wanted = std::min(ts_packet - partial_.size(), bytes.size());
    partial_.append(bytes.substr(0, wanted));
    bytes.remove_prefix(wanted);
    if (partial_.size() < ts_packet) return true;
    if (partial_[0] != 0x47) return false;
    if (!packet(reinterpret_cast<const unsigned char*>(partial_.data()), sink)) return false;
    partial_.clear();
  }
  while (bytes.size() >= ts_packet) {
    // Checked here because `payload_of` treats a lost sync like a packet without payload, which
    // `packet` would pass over as success.
    if (bytes[0] != 0x47) return false;
    if (!packet(reinterpret_cast<const unsigned char*>(bytes.data()), sink)) return false;
    bytes.remove_prefix(ts_packet);
  }
  partial_.assign(bytes);
  return true;
}

// Only the cut packet goes. The gathered PES, the current frame and the clock carry on into the
// next segment.
void TsFragmenter::end_segment() {
  partial_.clear();
}

bool TsFragmenter::finish(const Sink& sink) {
  // The order matters: the last PES may complete the last frame, and ending that frame emits the
  // one before it and makes it the pending one.
  if (!pes_ends(sink) || !frame_ends(sink)) return false;
  // No later frame gives the duration, so the last known one is repeated: a frame at 6000 after a
  // step of 3000 is ended at 9000. With nothing pending this succeeds without calling the sink.
  return !has_pending_ || emit(pending_dts_ + last_duration_, sink);
}

bool TsFragmenter::packet(const unsigned char* packet, const Sink& sink) {
  const auto payload = payload_of(packet);
  if (!payload) return true;
  if (payload->pid == 0) {
    // The PAT is read again whenever it appears, but the video PID is kept once found. A negative
    // result leaves the PMT to be tried again.
    if (const auto pat = section_of(*payload)) pmt_pid_ = pmt_pid_of(*pat);
  } else if (payload->pid == pmt_pid_ && video_pid_ < 0) {
    if (const auto pmt = section_of(*payload)) video_pid_ = h264_pid_of(*pmt);
  } else if (payload->pid == video_pid_) {
    if (payload->unit_start) {
      // A PES is closed by the start of the next one, so the old one must be handled before this
      // payload is appended.
      if (!pes_ends(sink)) return false;
      gathering_ = true;
    }
    if (gathering_) pes_.append(reinterpret_cast<const char*>(payload->data), payload->size);
  }
  return true;
}

// A whole PES is gathered. One with a presentation time begins a frame and ends the one before;
// one without carries more of the current frame (a frame may span several bounded PES).
bool TsFragmenter::pes_ends(const Sink& sink) {
  if (!gathering_) return true;
  gathering_ = false;
  const auto unit = pes_unit(pes_);
  // A PES with a bad header is dropped alone; the frame being gathered stays open.
  if (!unit) {
    pes_.clear();
    return true;
  }
  if (!unit->pts) {
    if (in_frame_) frame_.append(unit->data);
    pes_.clear();
    return true;
  }
  // Must run before the fields below are overwritten, since it still reads the previous frame's
  // times and bytes.
  const bool handed = frame_ends(sink);
  frame_pts_ = *unit->pts;
  // A PES without its own decode time is decoded when it is shown.
  frame_dts_ = unit->dts.value_or(*unit->pts);
  // The offset is taken while the view still points into `pes_`. The swap then hands the buffer
  // over without copying the picture, and an index stays right where a pointer might not.
  frame_start_ = static_cast<std::size_t>(unit->data.data() - pes_.data());
  frame_.swap(pes_);
  pes_.clear();
  in_frame_ = true;
  return handed;
}

// The current frame is whole: the one before it can be emitted, this one waits for the next
// decode time.
bool TsFragmenter::frame_ends(const Sink& sink) {
  if (!in_frame_) return true;
  in_frame_ = false;
  const auto raw = frame_dts_;
  // A drop of more than half the range is a clock wrap; a smaller step back is not. From
  // 8589934000 to 408, 2^33 is added, giving 8589935000, 1000 ticks later.
  if (first_dts_ && raw < last_raw_dts_ - ts_wrap / 2) wraps_ += ts_wrap;
  last_raw_dts_ = raw;
  const auto dts = raw + wraps_;
  if (!first_dts_) first_dts_ = dts;
  // This frame's decode time ends the pending one, which must leave before its buffer is reused
  // below.
  if (has_pending_ && !emit(dts - *first_dts_, sink)) return false;
  // Reserves the 112 bytes of the boxes, to be filled in by `emit`.
  pending_.assign(fragment_head_size, '\0');
  bool key = false;
  for_each_nal(std::string_view(frame_).substr(frame_start_), [&](std::string_view nal) {
    // Type 5 is an IDR slice, from which decoding can start.
    if ((nal[0] & 0x1f) == 5) key = true;
    put32(pending_, static_cast<std::uint32_t>(nal.size()));
    pending_ += nal;
  });
  pending_key_ = key;
  pending_dts_ = dts - *first_dts_;
  // The two times may lie on either side of a wrap, so the difference is brought into 0 to 2^33 -
  // 1: a presentation time of 100 with a decode time of 2^33 - 200 gives 300.
  pending_offset_ = ((frame_pts_ - raw) % ts_wrap + ts_wrap) % ts_wrap;
  has_pending_ = true;
  return true;
}

bool TsFragmenter::emit(std::int64_t next_dts, const Sink& sink) {
  // Equal or backward times keep the previous duration, so a zero or negative one is never
  // written.
  if (next_dts > pending_dts_) last_duration_ = next_dts - pending_dts_;
  has_pending_ = false;
  // These flags announce the data offset, then the sample's duration, size, flags and composition
  // offset. The fields of `trun` must be written in that order.
  constexpr std::uint32_t trun_flags = 0x000001 | 0x000100 | 0x000200 | 0x000400 | 0x000800;
  const auto sample_size = pending_.size() - fragment_head_size;
  std::string tfhd;
  put32(tfhd, 1);
  std::string tfdt;
  // 64 bits, as 32 would run out after about 13 hours at 90 kHz.
  put64(tfdt, static_cast<std::uint64_t>(pending_dts_));
  std::string trun;
  put32(trun, 1);
  put32(trun,
        static_cast<std::uint32_t>(fragment_head_size));  // data offset: after the mdat's header
  put32(trun, static_cast<std::uint32_t>(last_duration_));
  put32(trun, static_cast<std::uint32_t>(sample_size));
  put32(trun, pending_key_ ? sync_sample : non_sync_sample);
  put32(trun, static_cast<std::uint32_t>(pending_offset_));
  std::string mfhd;
  put32(mfhd, ++sequence_);
  // 0x020000 makes offsets count from the start of the moof, so the data offset is 104 bytes of
  // moof plus the 8 of the mdat header.
  const auto traf_body = full_box("tfhd", 0, 0x020000, tfhd) + full_box("tfdt", 1, 0, tfdt);
  auto head = box("moof", full_box("mfhd", 0, 0, mfhd) +
                              box("traf", traf_body + full_box("trun", 0, trun_flags, trun)));
  put32(head, static_cast<std::uint32_t>(8 + sample_size));
  head += "mdat";
  // The boxes go into the room left before the sample, which is not copied again.
  pending_.replace(0, fragment_head_size, head);
  // The view points into `pending_`, which the next frame overwrites, so the sink must finish with
  // the bytes or copy them before it returns.
  return sink(pending_);
}

}  // namespace velmiran
