/*
 * Keeps a sliding window of decoded PCM for the sources of a timeline plan and turns it into mix
 * resources. prepare_plan_streams validates the plan and builds the PlanStreams state that later
 * calls share; transfer_streams may then move decoders and blocks over from an older state, and
 * set_stream_loop may set a loop. fill_stream_window computes the window, maps it to source
 * frames, polls decoders for the missing parts and records the ready range. needs_refill and
 * refill_start read that range to tell when and from where to fill again. Window positions are
 * timeline frames, while blocks and decoder positions are source frames.
 */
#include "audio_engine/streaming.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>
#include <tuple>

#include "audio_engine/mix.hpp"

namespace velmiran::audio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t source_reserve_limit = 33'554'432;  // 32 MiB of per-source reserve

// A half-open range of source frames, not timeline frames: from and until bound what to buffer,
// and required lies between them and marks how far data must reach before a fill can succeed.
struct Segment {
  bool active = false;
  std::uint64_t from = 0;
  std::uint64_t required = 0;
  std::uint64_t until = 0;
};

struct SourceWant {
  Segment main;
  Segment wrap;
};

// Timeline frames to buffer. With a loop the window can split in two: a main part up to the loop
// end and a wrap part that restarts at the loop start.
struct Window {
  std::uint64_t start = 0;
  std::uint64_t main_end = 0;
  std::uint64_t main_required = 0;
  bool wraps = false;
  std::uint64_t wrap_start = 0;
  std::uint64_t wrap_end = 0;
  std::uint64_t wrap_required = 0;
};

AudioError budget_exceeded() {
  return decode_failed_error("Budget audio dépassé.");
}

// Saturating addition keeps a huge frame_count from wrapping around to a small end, and the cap
// drops whatever lies past the plan's duration.
std::uint64_t span_end(const EngineSource& source, std::uint64_t duration) {
  return std::min(saturating_add(source.start_frame, source.frame_count), duration);
}

// At 48000 Hz this gives 48000 × 32 + 8192 = 1,544,192 bytes, so source_reserve_limit admits 21
// simultaneous sources and refuses 22.
std::uint64_t source_reserve(std::uint32_t rate) {
  return static_cast<std::uint64_t>(rate) * 32 + 8'192;
}

// Leaves total untouched and returns false when the sum would overflow.
bool checked_add(std::uint64_t& total, std::uint64_t value) {
  if (total > u64_max - value) return false;
  total += value;
  return true;
}

// (w + max(rate, 1)) × 8 bytes, or nullopt on overflow.
std::optional<std::uint64_t> window_bytes(std::uint64_t frames, std::uint32_t rate) {
  // The extra second of frames is charged per window: 96000 frames at 48000 Hz cost (96000 +
  // 48000) × 8 = 1,152,000 bytes.
  std::uint64_t total = frames;
  if (!checked_add(total, std::max<std::uint32_t>(rate, 1)) || total > u64_max / 8) {
    return std::nullopt;
  }
  return total * 8;
}

Status check_decoder_config(const EnginePlan& plan, const PlanMedia& media, double speed) {
  // The tempo-scaled rate must be a whole number of hertz, within 1e-6: 48000 at speed 1.25 gives
  // 60000 and passes, while 44100 at 1.00001 gives 44100.441 and is refused.
  const double tempo_rate = plan.sample_rate * speed;
  const bool valid = in_generation_range(plan.generation) &&
                     in_sample_rate_range(plan.sample_rate) &&
                     in_sample_rate_range(media.media_sample_rate) && std::isfinite(speed) &&
                     speed >= 0.05 && speed <= 4.0 && std::isfinite(media.media_start_time) &&
                     std::fabs(tempo_rate - std::round(tempo_rate)) <= 1e-6;
  if (!valid) return decode_failed_error("Configuration de décodage invalide.");
  if (const auto* path = std::get_if<LocalPath>(&media.input)) {
    // The error_code overload reports a failed file query as false instead of throwing, so it ends
    // in the same error as an absent file.
    std::error_code error;
    if (!std::filesystem::is_regular_file(*path, error)) {
      return decode_failed_error("Le média local est introuvable.");
    }
  }
  return success();
}

// Sweeps the window start across the timeline to find the worst case: each source arrives when the
// window first touches it and leaves when the window start reaches its end. The peaks of source
// count and bytes are then compared with the limits, so a plan is refused before decoding starts.
Status check_memory(const EnginePlan& plan, std::uint64_t lead) {
  struct Event {
    std::uint64_t frame;
    int count;
    bool arrival;
    std::uint64_t bytes;
  };
  std::vector<Event> events;
  for (const auto& source : plan.sources) {
    const std::uint64_t end = span_end(source, plan.duration_frames);
    if (source.start_frame >= end) continue;
    const auto bytes = window_bytes(std::min(end - source.start_frame, lead), plan.sample_rate);
    if (!bytes) return budget_exceeded();
    // A window starting at a covers frames up to a + lead - 1, so it first touches the source at
    // start - (lead - 1). With start 100 and lead 50 that is frame 51, whose window ends on frame
    // 100.
    events.push_back({saturating_sub(source.start_frame, lead - 1), 1, true, *bytes});
    events.push_back({end, -1, false, *bytes});
  }
  // By frame, departures before arrivals, then by byte change (decreases first).
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    // Handling departures first at an equal frame keeps two back-to-back sources from being
    // counted together when one leaves exactly as the other arrives.
    return std::tuple(a.frame, a.count, a.arrival ? 1 : 0, a.arrival ? a.bytes : 0) <
           std::tuple(b.frame, b.count, b.arrival ? 1 : 0, b.arrival ? b.bytes : 0);
  });
  std::uint64_t count = 0, bytes = 0, peak_count = 0, peak_bytes = 0;
  for (const auto& event : events) {
    if (event.arrival) {
      ++count;
      if (!checked_add(bytes, event.bytes)) return budget_exceeded();
    } else {
      --count;
      bytes -= event.bytes;
    }
    peak_count = std::max(peak_count, count);
    peak_bytes = std::max(peak_bytes, bytes);
  }
  const std::uint64_t reserve = source_reserve(plan.sample_rate);
  // Dividing first proves that the product on the next line cannot overflow; the zero test avoids
  // dividing by zero when the plan has no audible source.
  if (peak_count != 0 && reserve > u64_max / peak_count) return budget_exceeded();
  if (peak_count * reserve > source_reserve_limit) {
    return decode_failed_error("Trop de sources audio simultanées.");
  }
  if (peak_bytes > window_budget_bytes) {
    return decode_failed_error("Trop de sources pour la mémoire de préparation audio.");
  }
  return success();
}

// Here a is the window start and b the number of frames that must be ready. With loop 1000 to
// 5000, lead 1000, a = 4500 and b = 700, the main part is 4500 to 5000, all required, and the wrap
// part is 1000 to 1500, of which the first 200 frames are required.
Result<Window> compute_window(const PlanStreams& state, std::uint64_t a, std::uint64_t b) {
  if (a > state.plan.duration_frames) return decode_failed_error("Position de lecture invalide.");
  Window window;
  window.start = a;
  const std::uint64_t o = saturating_add(a, state.lead_frames);
  if (state.loop_enabled && a < state.loop_end) {
    window.main_end = std::min(o, state.loop_end);
    // Starting at or before the loop start, a main part that reaches the loop end already holds
    // the whole loop, so a wrap part would only repeat it.
    window.wraps = a > state.loop_start && o > state.loop_end;
    if (window.wraps) {
      window.wrap_start = state.loop_start;
      // The cap at a stops the wrap part where the main part begins, so a short loop is not
      // buffered twice.
      window.wrap_end = std::min(saturating_add(state.loop_start, o - state.loop_end), a);
    }
  } else {
    window.main_end = std::min(o, state.plan.duration_frames);
  }
  window.main_required = std::min(saturating_add(a, b), window.main_end);
  if (window.wraps) {
    // Whatever the main part could not supply of the b frames is owed by the wrap part; saturation
    // makes this zero when the main part is enough.
    const std::uint64_t rest = saturating_sub(b, window.main_end - a);
    window.wrap_required = window.wrap_start + std::min(window.wrap_end - window.wrap_start, rest);
  }
  return window;
}

// Clips a timeline range to the source and converts it to source frames. With start_frame 100 and
// source_start_frame 20, timeline frame 150 becomes 150 - 100 + 20 = 70. An empty intersection
// yields an inactive segment.
Segment segment_of(const EngineSource& source, std::uint64_t from, std::uint64_t to,
                   std::uint64_t required) {
  const std::uint64_t s = source.start_frame;
  const std::uint64_t e = saturating_add(s, source.frame_count);
  const std::uint64_t low = std::max(from, s);
  const std::uint64_t high = std::min(to, e);
  if (low >= high) return {};
  const auto to_source = [&](std::uint64_t t) { return t - s + source.source_start_frame; };
  // Clamping required keeps from <= required <= until even when the required point lies outside
  // the clip. If it falls before the clip, required equals from and the source holds nothing up.
  return {true, to_source(low), to_source(std::clamp(required, low, high)), to_source(high)};
}

SourceWant want_of(const PlanStreams& state, const SourceStream& stream, const Window& window) {
  const auto& source = state.plan.sources[stream.source_index];
  SourceWant want;
  want.main = segment_of(source, window.start, window.main_end, window.main_required);
  if (window.wraps) {
    want.wrap = segment_of(source, window.wrap_start, window.wrap_end, window.wrap_required);
  }
  return want;
}

// Returns the first frame at or after from that no block covers. Blocks must be sorted and must
// not overlap, or the binary search fails. Blocks 0 to 100, 100 to 250 and 300 to 400 with from =
// 50 give 250.
std::uint64_t first_gap(const std::vector<PcmBlock>& blocks, std::uint64_t from) {
  auto it = std::partition_point(blocks.begin(), blocks.end(),
                                 [&](const PcmBlock& block) { return block.end() <= from; });
  std::uint64_t current = from;
  for (; it != blocks.end() && it->start <= current; ++it) current = std::max(current, it->end());
  return current;
}

// Looks for the next frame to decode up to until, which is beyond what satisfied demands, so
// decoding runs ahead when data is available. The main part comes before the wrap part because it
// plays first.
std::optional<std::uint64_t> needs_data(const SourceStream& stream, const SourceWant& want) {
  for (const auto* segment : {&want.main, &want.wrap}) {
    if (!segment->active) continue;
    const std::uint64_t gap = first_gap(stream.blocks, segment->from);
    // Once the stream has ended, a gap at or after end_frame can never be filled, so it no longer
    // counts as missing.
    if (gap < segment->until && (!stream.ended || gap < stream.end_frame)) return gap;
  }
  return std::nullopt;
}

// Tests only up to required. A source whose media ends earlier is also satisfied once its blocks
// reach end_frame.
bool satisfied(const SourceStream& stream, const SourceWant& want) {
  for (const auto* segment : {&want.main, &want.wrap}) {
    if (!segment->active) continue;
    const std::uint64_t gap = first_gap(stream.blocks, segment->from);
    if (gap < segment->required && !(stream.ended && gap >= stream.end_frame)) return false;
  }
  return true;
}

bool overlaps(const PcmBlock& block, const Segment& segment) {
  return segment.active && block.start < segment.until && segment.from < block.end();
}

// Trims the frames before the cut point; false when the block overlaps no active segment.
bool retain(PcmBlock& block, const SourceWant& want) {
  const bool main = overlaps(block, want.main);
  const bool wrap = overlaps(block, want.wrap);
  if (!main && !wrap) return false;
  // A block touching both segments is cut at the earlier start, since cutting at the later one
  // would lose frames the other segment needs. Frames past until stay, as only the front is
  // trimmed.
  const std::uint64_t cut = main && wrap ? std::min(want.main.from, want.wrap.from)
                            : main       ? want.main.from
                                         : want.wrap.from;
  if (block.start < cut) {
    block.frames.erase(block.frames.begin(),
                       block.frames.begin() + static_cast<std::ptrdiff_t>(cut - block.start));
    block.start = cut;
  }
  return true;
}

// Keeps blocks ordered by start, which first_gap relies on.
void insert_sorted(std::vector<PcmBlock>& blocks, PcmBlock block) {
  const auto place = std::partition_point(blocks.begin(), blocks.end(),
                                          [&](const PcmBlock& b) { return b.start < block.start; });
  blocks.insert(place, std::move(block));
}

// Stores only the frames not held yet, so blocks never overlap. With 100 to 200 stored, a block
// from 50 to 250 adds 50 to 100 and 200 to 250. The parts are collected first because inserting
// while iterating would invalidate the iterators.
void insert_block(std::vector<PcmBlock>& blocks, PcmBlock block) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> parts;
  std::uint64_t current = block.start;
  for (const auto& stored : blocks) {
    if (stored.end() <= current || stored.start >= block.end()) continue;
    if (stored.start > current) parts.emplace_back(current, stored.start);
    current = std::max(current, stored.end());
  }
  if (current < block.end()) parts.emplace_back(current, block.end());
  // Nothing overlapped, so the whole block is moved in without copying its frames.
  if (parts.size() == 1 && parts[0] == std::pair(block.start, block.end())) {
    insert_sorted(blocks, std::move(block));
    return;
  }
  for (const auto& [from, to] : parts) {
    const auto first = block.frames.begin() + static_cast<std::ptrdiff_t>(from - block.start);
    insert_sorted(blocks,
                  {std::vector<Frame>(first, first + static_cast<std::ptrdiff_t>(to - from)),
                   block.generation, from, block.source_id});
  }
}

// decoder_position and end_frame may stay stale: the first is read only while a decoder exists,
// the second only while ended is true.
void reset_stream(SourceStream& stream) {
  stream.decoder.reset();
  stream.blocks.clear();
  stream.ended = false;
}

// Where a stream's decoders come from: FFmpeg, or a whole-track decode read in place.
struct DecoderSource {
  const std::filesystem::path& ffmpeg;
  DecodedSounds* decoded;
};

// Makes sure a decoder exists that will reach the given source frame, either by keeping the
// current one or by starting another exactly there.
Status ensure_stream_decoder(const PlanStreams& state, SourceStream& stream, std::uint64_t frame,
                             const std::atomic<bool>& cancel, const DecoderSource& source) {
  const std::uint64_t rate = state.plan.sample_rate;
  // A gap up to two seconds ahead is reached by decoding forward, with retain discarding unwanted
  // frames. At 48000 Hz that is 96000 frames; a larger jump, or any step back, needs a new
  // decoder.
  if (stream.decoder && frame >= stream.decoder_position &&
      frame - stream.decoder_position <= 2 * rate) {
    return success();
  }
  stream.decoder.reset();
  // Set before any data arrives, so a decoder that finishes without output puts end_frame at the
  // requested frame, and needs_data stops asking for it.
  stream.decoder_position = frame;
  if (cancel.load()) {
    return AudioError{AudioErrorCode::stale_generation, "Préparation audio annulée."};
  }
  const DecodeRequest request{state.plan.generation,
                              static_cast<double>(frame) * state.speed / static_cast<double>(rate),
                              state.speed,
                              stream.media.media_start_time,
                              stream.media.source_id,
                              stream.media.audio_index,
                              state.plan.sample_rate,
                              stream.media.media_sample_rate,
                              stream.media.preserve_pitch};
  if (source.decoded) {
    // The part of the track decoded so far serves a seek inside it; FFmpeg one past it.
    auto file = source.decoded->find_or_start(source.ffmpeg, stream.media, request);
    // A fully decoded file serves any frame, even one past its last. If the file cannot be used or
    // its reader fails to open, control falls through to FFmpeg.
    if (file && (frame < file->frames.load(std::memory_order_acquire) ||
                 file->state.load(std::memory_order_acquire) == DecodedFile::State::whole)) {
      if (auto reader = PcmDecoder::read_decoded(std::move(file), request, source.ffmpeg,
                                                 stream.media.input)) {
        stream.decoder.emplace(std::move(*reader));
        return success();
      }
    }
  }
  auto decoder = PcmDecoder::start(source.ffmpeg, stream.media.input, request);
  if (!decoder) return decoder.error();
  stream.decoder.emplace(std::move(*decoder));
  return success();
}

// Pulls what one stream's decoder has ready. Sets `progress`; an error resets the stream.
Status pull_stream(PlanStreams& state, SourceStream& stream, const SourceWant& want,
                   const std::atomic<bool>& cancel, const DecoderSource& source, bool& progress) {
  // The gap is computed again after each block, because a new block may join stored ones and move
  // the next gap far ahead, which can call for another decoder.
  while (const auto gap = needs_data(stream, want)) {
    if (auto started = ensure_stream_decoder(state, stream, *gap, cancel, source); !started) {
      return started;
    }
    // The zero timeout keeps a slow stream from holding up the others; fill_stream_window does the
    // waiting.
    auto polled = stream.decoder->poll(cancel, std::chrono::milliseconds(0));
    if (auto* block = std::get_if<PcmBlock>(&polled)) {
      // Checked before end() is used, since a wrapped end would break the ordering of the blocks.
      if (block->start > u64_max - block->length()) {
        return decode_failed_error("Position PCM invalide.");
      }
      stream.decoder_position = block->end();
      // A decoder carried over from an older plan still stamps that plan's generation and id.
      block->generation = state.plan.generation;
      block->source_id = stream.media.source_id;
      // A block wholly before the wanted range is dropped, yet it still counts as progress because
      // the decoder has moved closer to the gap.
      if (retain(*block, want)) insert_block(stream.blocks, std::move(*block));
      progress = true;
    } else if (std::holds_alternative<PcmFinished>(polled)) {
      stream.ended = true;
      stream.end_frame = stream.decoder_position;
      stream.decoder.reset();
      progress = true;
    } else if (std::holds_alternative<PcmPending>(polled)) {
      break;
    } else {
      reset_stream(stream);
      return std::get<AudioError>(polled);
    }
  }
  return success();
}

}  // namespace

// Checks everything before building the state, so a failure returns no partial result. No decoder
// starts here.
Result<PlanStreams> prepare_plan_streams(const EnginePlan& plan, std::vector<PlanMedia> media,
                                         double speed, std::uint64_t block_frames) {
  // Built only to validate the plan and block size; the mix plan itself is discarded.
  if (auto mix = build_mix_plan(plan, block_frames); !mix) return mix.error();
  std::set<std::uint32_t> seen;
  const bool complete =
      media.size() == plan.sources.size() &&
      std::all_of(media.begin(), media.end(), [&](const PlanMedia& entry) {
        const bool known =
            std::any_of(plan.sources.begin(), plan.sources.end(),
                        [&](const EngineSource& source) { return source.id == entry.source_id; });
        // Equal sizes, known ids and no repeated id together ensure that no source is left without
        // its media. The insert runs only for known ids.
        return known && seen.insert(entry.source_id).second;
      });
  if (!complete) return decode_failed_error("Les médias du plan de lecture sont incomplets.");
  for (const auto& entry : media) {
    if (auto valid = check_decoder_config(plan, entry, speed); !valid) return valid.error();
  }
  PlanStreams state;
  state.plan = plan;
  state.speed = speed;
  state.block_frames = block_frames;
  // The window spans one block plus two seconds: 96000 frames beyond the block at 48000 Hz.
  state.lead_frames = block_frames + 2 * static_cast<std::uint64_t>(plan.sample_rate);
  if (auto memory = check_memory(plan, state.lead_frames); !memory) return memory.error();
  for (auto& entry : media) {
    SourceStream stream;
    stream.source_index = static_cast<std::size_t>(
        std::find_if(plan.sources.begin(), plan.sources.end(),
                     [&](const EngineSource& source) { return source.id == entry.source_id; }) -
        plan.sources.begin());
    stream.media = std::move(entry);
    state.streams.push_back(std::move(stream));
  }
  return state;
}

// Lets a new plan reuse decoders and blocks so unchanged media need not be decoded again. It takes
// old by value, and what is not claimed is destroyed on return.
void transfer_streams(PlanStreams& next, PlanStreams old) {
  // Source frames count output samples after the speed change, so positions from another speed or
  // rate would point at different media times.
  if (next.speed != old.speed || next.plan.sample_rate != old.plan.sample_rate) return;
  const auto key_of = [](const PlanStreams& state, const SourceStream& stream) {
    const auto& source = state.plan.sources[stream.source_index];
    return std::tuple(source.start_frame, source.source_start_frame, source.frame_count);
  };
  std::vector<SourceStream*> candidates;
  for (auto& stream : old.streams) {
    if (stream.decoder || !stream.blocks.empty()) candidates.push_back(&stream);
  }
  for (auto& stream : next.streams) {
    const auto same = [&](const SourceStream* c) { return same_media(c->media, stream.media); };
    // Prefers a stream of the same media at the same placement, which tells apart clips cut from
    // one file. Failing that, the same media elsewhere will do, since blocks are indexed by source
    // frame and not by timeline position.
    auto taken = std::find_if(candidates.begin(), candidates.end(), [&](const SourceStream* c) {
      return same(c) && key_of(old, *c) == key_of(next, stream);
    });
    if (taken == candidates.end()) taken = std::find_if(candidates.begin(), candidates.end(), same);
    if (taken == candidates.end()) continue;
    SourceStream& from = **taken;
    // Each old stream can be claimed once, because its decoder and blocks are moved out.
    candidates.erase(taken);
    stream.decoder = std::move(from.decoder);
    stream.decoder_position = from.decoder_position;
    stream.ended = from.ended;
    stream.end_frame = from.end_frame;
    stream.blocks = std::move(from.blocks);
    for (auto& block : stream.blocks) {
      block.generation = next.plan.generation;
      block.source_id = stream.media.source_id;
    }
  }
}

// Enables looping only if the range is valid and the audio around its seam fits the budgets. On
// refusal, looping is off, even if an earlier loop was active.
bool set_stream_loop(PlanStreams& state,
                     std::optional<std::pair<std::uint64_t, std::uint64_t>> range) {
  state.loop_enabled = false;
  if (!range || range->first >= range->second || range->second > state.plan.duration_frames) {
    return false;
  }
  const auto [loop_start, loop_end] = *range;
  // Near the seam the window can hold both the end and the beginning of the loop, so both are
  // charged. With lead 100000 and loop 1000 to 400000, the tail is 300000 to 400000 and the head
  // 1000 to 101000. A loop shorter than the lead is charged twice, which errs high.
  const FrameWindow tail{std::max(saturating_sub(loop_end, state.lead_frames), loop_start),
                         loop_end};
  const FrameWindow head{loop_start,
                         std::min(saturating_add(loop_start, state.lead_frames), loop_end)};
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;
  bool overflow = false;
  for (const auto& source : state.plan.sources) {
    const std::uint64_t s = source.start_frame;
    const std::uint64_t e = span_end(source, state.plan.duration_frames);
    bool counted = false;
    for (const auto& part : {tail, head}) {
      const std::uint64_t low = std::max(s, part.start);
      const std::uint64_t high = std::min(e, part.end);
      if (low >= high) continue;
      const auto cost = window_bytes(high - low, state.plan.sample_rate);
      overflow = overflow || !cost || !checked_add(bytes, *cost);
      counted = true;
    }
    // Adds at most one per source, even when it appears in both tail and head, because the reserve
    // is per source.
    count += counted;
  }
  const std::uint64_t reserve = source_reserve(state.plan.sample_rate);
  overflow = overflow || (count != 0 && reserve > u64_max / count);
  if (overflow || bytes > state.budget_bytes || count * reserve > source_reserve_limit) {
    return false;
  }
  state.loop_enabled = true;
  state.loop_start = loop_start;
  state.loop_end = loop_end;
  return true;
}

// True when position p is outside the ready audio or has about a second or less of it left, where
// r is one second in frames.
bool needs_refill(const PlanStreams& s, std::uint64_t p) {
  const std::uint64_t r = s.plan.sample_rate;
  if (!s.loop_enabled || p >= s.loop_end) {
    if (p < s.ready_start) return true;
    if (s.ready_end >= s.plan.duration_frames) return false;
    return saturating_add(p, r) >= s.ready_end;
  }
  // End of the ready audio that begins at the loop start. It equals loop_start when there is none,
  // or when the recorded wrap belongs to a different loop start.
  const std::uint64_t g =
      s.wrap_ready && s.wrap_ready_start == s.loop_start ? s.wrap_ready_end : s.loop_start;
  // The main part stops short of the loop end, so playback cannot run on into the wrap part, and
  // each part is judged on its own remaining length.
  if (s.ready_end < s.loop_end) {
    if (s.ready_start <= p && p < s.ready_end) return s.ready_end - p < r;
    if (p < s.loop_start || p >= g) return true;
    return g - p < r;
  }
  // The ready parts together cover the whole loop, so playback can go round without another fill.
  const bool covered = s.ready_start <= s.loop_start || g >= s.ready_start;
  if (s.ready_start <= p) {
    // Ready audio continues across the seam, so both sides add up. At 48000 Hz, 20000 frames
    // before the loop end plus 30000 after its start are enough; 10000 plus 30000 ask for a
    // refill.
    return !covered && (s.loop_end - p) + (g - s.loop_start) < r;
  }
  if (p < s.loop_start || p >= g) return true;
  return !covered && g - p < r;
}

// Inside the ready range the old start is kept, so frames behind the position stay buffered: ready
// 1000 to 5000 gives 1000 for position 3000, but 6000 for position 6000.
std::uint64_t refill_start(const PlanStreams& state, std::uint64_t position) {
  return position < state.ready_end ? std::min(state.ready_start, position) : position;
}

// Returns a bundle once the first span frames are available for the sources in the window, or
// FillPending at the timeout. Decoders and blocks stay in state after a timeout, so the next call
// resumes from them.
FillOutcome fill_stream_window(PlanStreams& state, std::uint64_t position, std::uint64_t span,
                               std::chrono::milliseconds timeout, const std::atomic<bool>& cancel,
                               const std::filesystem::path& ffmpeg, DecodedSounds* decoded) {
  const DecoderSource source{ffmpeg, decoded};
  auto window = compute_window(state, position, span);
  if (!window) return window.error();
  std::vector<SourceWant> wants;
  std::vector<SourceStream*> active;
  for (auto& stream : state.streams) {
    const auto want = want_of(state, stream, *window);
    if (!want.main.active && !want.wrap.active) {
      // A source outside the window gives up its decoder and memory, and is decoded afresh if the
      // window reaches it again.
      reset_stream(stream);
      continue;
    }
    std::erase_if(stream.blocks, [&](PcmBlock& block) { return !retain(block, want); });
    active.push_back(&stream);
    wants.push_back(want);
  }
  // Starts the needed decoders before the first poll, so they can work at the same time instead of
  // one after another.
  for (std::size_t i = 0; i < active.size(); ++i) {
    if (const auto gap = needs_data(*active[i], wants[i])) {
      if (auto started = ensure_stream_decoder(state, *active[i], *gap, cancel, source); !started) {
        return started.error();
      }
    }
  }
  const auto deadline = Clock::now() + timeout;
  while (true) {
    bool all = true;
    bool progress = false;
    for (std::size_t i = 0; i < active.size(); ++i) {
      if (auto pulled = pull_stream(state, *active[i], wants[i], cancel, source, progress);
          !pulled) {
        return pulled.error();
      }
      all = all && satisfied(*active[i], wants[i]);
    }
    if (all) break;
    const auto now = Clock::now();
    // Tested after a full pass, so even a zero timeout collects what is already decoded.
    if (now >= deadline) return FillPending{};
    // Sleeps only when no stream moved, and for at most a millisecond, to avoid spinning without
    // overshooting the deadline by much.
    if (!progress) {
      std::this_thread::sleep_for(
          std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(1)));
    }
  }

  auto cache = PcmCache::create(state.budget_bytes, state.plan.generation);
  if (!cache) return cache.error();
  std::vector<StreamEnd> ends;
  for (const auto* stream : active) {
    for (const auto& block : stream->blocks) {
      if (auto inserted = cache->insert(block); !inserted) return inserted.error();
    }
    if (stream->ended) {
      ends.push_back({state.plan.generation, stream->end_frame, stream->media.source_id});
    }
  }
  auto bundle =
      build_mix_resources(state.plan, std::move(*cache), std::move(ends), state.block_frames);
  if (!bundle) return bundle.error();
  std::optional<FrameWindow> wrap;
  if (window->wraps) wrap = FrameWindow{window->wrap_start, window->wrap_end};
  set_active_windows(*bundle, position, window->main_end, wrap);

  // Written only after the bundle is built, so a failed or pending fill leaves the previous ready
  // range in place. ready_end takes the required end, not main_end, because only that much is
  // guaranteed to be decoded.
  state.ready_start = position;
  state.ready_end = window->main_required;
  // If the span ends exactly at the loop end, wrap_required equals loop_start and the wrap part
  // counts as not ready.
  state.wrap_ready = window->wraps && state.loop_start < window->wrap_required;
  state.wrap_ready_start = state.loop_start;
  state.wrap_ready_end = window->wrap_required;
  // Complete means the span covered the whole window, wrap part included, so filling again at the
  // same position would add nothing.
  state.complete = window->main_end <= saturating_add(position, span) &&
                   (!window->wraps || window->wrap_required == window->wrap_end);
  return std::move(*bundle);
}

// Changes only the plan's envelope, leaving decoders and blocks alone; the next bundle built by
// fill_stream_window uses it. An empty envelope is accepted without checking points, and
// source_index refers to plan.sources, not to streams.
Status update_source_envelope(PlanStreams& state, std::size_t source_index, Envelope envelope) {
  if (envelope && !validate_envelope_points(*envelope)) {
    return decode_failed_error("Enveloppe audio invalide.");
  }
  if (source_index >= state.plan.sources.size()) {
    return decode_failed_error("Source audio inconnue.");
  }
  state.plan.sources[source_index].envelope = std::move(envelope);
  return success();
}

}  // namespace velmiran::audio
