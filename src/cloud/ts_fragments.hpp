#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The H.264 picture of an HLS rendition's MPEG-TS segments, rewritten as fragmented MP4 for
// FFmpeg: its TS demuxer finds every frame by scanning the bytes and its MP4 muxer scans them
// again for NAL units, which costs several times what the network does; from fragments with
// 4-byte NAL lengths it copies samples as they are. Nothing is decoded or re-encoded.
namespace velmiran {

// What the MP4 sample description needs of the first H.264 stream, read from its first
// parameter sets.
struct H264Layout {
  std::string sps;  // NAL units, without start codes
  std::string pps;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The layout of the first H.264 stream of the first bytes of a TS segment; nothing when the
// first video stream is not H.264 or its parameter sets are not within `head`.
std::optional<H264Layout> ts_h264_layout(std::string_view head);

// The init section (ftyp, moov) of the fragments `TsFragmenter` writes for `layout`.
std::string h264_fragments_init(const H264Layout& layout);

// Turns consecutive TS segments into fragments, one per frame (moof, mdat), times on a 90 kHz
// scale from the first frame's decode time. One thread.
class TsFragmenter {
 public:
  // Takes each whole fragment (moof, mdat) as it is made; false stops the rewrite.
  using Sink = std::function<bool(std::string_view fragment)>;

  // Feeds the next bytes of a segment, handing `sink` the fragments they complete. False once
  // the bytes are not TS or the sink refused a fragment.
  bool feed(std::string_view bytes, const Sink& sink);
  // Ends a segment: bytes left short of a whole TS packet are dropped.
  void end_segment();
  // Hands over the last frame's fragment.
  bool finish(const Sink& sink);

 private:
  bool packet(const unsigned char* packet, const Sink& sink);
  bool pes_ends(const Sink& sink);
  bool frame_ends(const Sink& sink);
  bool emit(std::int64_t next_dts, const Sink& sink);

  std::string partial_;  // a TS packet cut by the end of a read
  int pmt_pid_ = -1;
  int video_pid_ = -1;
  std::string pes_;  // the PES being gathered
  bool gathering_ = false;
  std::string frame_;  // the frame being gathered: Annex B from `frame_start_`
  std::size_t frame_start_ = 0;
  std::int64_t frame_pts_ = 0;
  std::int64_t frame_dts_ = 0;
  bool in_frame_ = false;
  // The frame gathered before the current one, emitted once the next decode time is known.
  // Room for the fragment's boxes, then the frame's NAL units after 4-byte lengths.
  std::string pending_;
  bool pending_key_ = false;
  std::int64_t pending_dts_ = 0;
  std::int64_t pending_offset_ = 0;  // presentation minus decode time
  bool has_pending_ = false;
  std::optional<std::int64_t> first_dts_;
  std::int64_t last_raw_dts_ = 0;
  std::int64_t wraps_ = 0;
  std::int64_t last_duration_ = 3000;  // 1/30 s until two frames are seen
  std::uint32_t sequence_ = 0;
};

}  // namespace velmiran
