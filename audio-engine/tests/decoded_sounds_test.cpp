/*
 * Runs real FFmpeg decodes of generated sounds into a store folder and checks that reads from that
 * store land on the exact frame. The usual path is an ask that starts a decode into a .tmp file, a
 * wait until the store is idle, then a second ask that gives the finished .f32 file. That result
 * is read directly through a PcmDecoder, or by filling a plan's stream window and mixing it.
 * Sample values from a known ramp show which frame came back. Giving a path where no program
 * exists in place of FFmpeg proves that a read came from the store alone.
 */
#include "audio_engine/decoded_sounds.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "audio_engine/mix.hpp"
#include "audio_engine/streaming.hpp"
#include "engine_fixtures.hpp"

namespace velmiran::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The ramp's FFmpeg expression spells out the same 48,000, so the two must change together or
// ramp_at no longer describes the files.
constexpr std::uint32_t rate = 48'000;

// A stereo f32 WAV whose frame n holds (n mod 48,000) / 48,000 on the left and its opposite on
// the right: every frame tells its own place.
fs::path make_ramp_wav(const fs::path& folder, const std::string& name, double seconds) {
  const auto path = folder / name;
  std::string error;
  // The comma inside mod() is escaped because a bare one would end the filter in a lavfi graph,
  // and the bar separates the two channels. The pcm_f32le codec keeps the values as floats, so no
  // integer rounding comes between the file and ramp_at.
  const auto run = platform::run_to_end(
      {testing::ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
       "aevalsrc=mod(n\\,48000)/48000|-mod(n\\,48000)/48000:s=48000:d=" + std::to_string(seconds),
       "-c:a", "pcm_f32le", path.string()},
      30s, error);
  // Stopping here keeps a failed generation from showing up later as a puzzling sample mismatch.
  if (!error.empty() || run.exit.code != 0) throw std::runtime_error("ffmpeg: " + run.stderr_text);
  return path;
}

// The value starts over each second: frame 60,000 gives 12,000 / 48,000 = 0.25, just as frame
// 12,000 does. A sample alone cannot reveal an error of whole seconds, so tests that read a
// decoder directly compare the start frame as well.
float ramp_at(std::uint64_t frame) {
  return static_cast<float>(static_cast<double>(frame % rate) / rate);
}

// The fields are filled by position, so this depends on their order in PlanMedia: input, start
// time, source id, audio index, sample rate, pitch flag.
PlanMedia media_of(const fs::path& path, std::uint32_t id = 0) {
  return {LocalPath(path), 0.0, id, 0, rate, true};
}

DecodeRequest request_at(double seconds) {
  DecodeRequest request;
  request.start_seconds = seconds;
  return request;
}

// What is in the folder, by extension.
std::vector<std::string> extensions_in(const fs::path& folder) {
  std::vector<std::string> found;
  // A missing folder counts as an empty one, so the checks for no leftover file hold whether or
  // not the store has created its folder.
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    found.push_back(entry.path().extension().string());
  }
  // Directory iteration has no defined order, so the list is sorted to compare equal from run to
  // run.
  std::sort(found.begin(), found.end());
  return found;
}

// The first result is dropped because it may be a part still being written. The second ask, made
// once the store is idle, gives the finished decode, or null when the decode failed.
std::shared_ptr<const DecodedFile> decoded_now(DecodedSounds& sounds, const PlanMedia& media) {
  sounds.find_or_start(testing::ffmpeg, media, request_at(0.0));
  sounds.wait_idle();
  return sounds.find_or_start(testing::ffmpeg, media, request_at(0.0));
}

// The first `frames` frames a decoder gives (several polls).
std::vector<Frame> first_frames(PcmDecoder& decoder, std::size_t frames, std::uint64_t& start) {
  std::atomic<bool> cancel{false};
  std::vector<Frame> got;
  // This value means that no block has come yet, and it stays if the decoder ends before giving
  // one.
  start = u64_max;
  while (got.size() < frames) {
    auto polled = decoder.poll(cancel, 100ms);
    if (auto* block = std::get_if<PcmBlock>(&polled)) {
      if (start == u64_max) start = block->start;
      got.insert(got.end(), block->frames.begin(), block->frames.end());
    } else if (!std::holds_alternative<PcmPending>(polled)) {
      // The end of the sound or an error stops the loop, so fewer frames than asked may come back
      // and callers check the size.
      break;
    }
  }
  // Frames beyond the count are dropped although the decoder has already passed them, so a second
  // call goes on after the last whole block.
  got.resize(std::min(got.size(), frames));
  return got;
}

// Fills a stream window at `position`, waiting up to 20 s for its decoders.
FillOutcome fill_until_ready(PlanStreams& state, std::uint64_t position, const fs::path& ffmpeg,
                             DecodedSounds& sounds) {
  std::atomic<bool> cancel{false};
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (true) {
    auto outcome = fill_stream_window(state, position, 14'400, 1ms, cancel, ffmpeg, &sounds);
    // The clock is read after the fill, so at least one fill is tried, and on timeout the outcome
    // returned is still FillPending. Callers must handle that case.
    if (!std::holds_alternative<FillPending>(outcome) ||
        std::chrono::steady_clock::now() > deadline) {
      return outcome;
    }
  }
}

// The first mixed frame of a window filled at `position`, or the fill's error.
std::variant<Frame, std::string> first_mixed(PlanStreams& state, std::uint64_t position,
                                             const fs::path& ffmpeg, DecodedSounds& sounds) {
  auto outcome = fill_until_ready(state, position, ffmpeg, sounds);
  // Failures come back as text rather than failing the test here, which lets a caller expect one,
  // as the seek past the written part does.
  if (auto* error = std::get_if<AudioError>(&outcome)) return error->message;
  if (std::holds_alternative<FillPending>(outcome)) return std::string("still pending");
  auto& bundle = std::get<MixResources>(outcome);
  std::vector<Frame> out(480);
  if (render_mix(bundle.mix, bundle.cache, bundle.ends, position, out).status !=
      MixStatus::rendered) {
    return std::string("not rendered");
  }
  return out[0];
}

// An FFmpeg that passes on the first `bytes` of the real one's output, then holds until a line
// is written to `release` and fails: a decode caught under way, then cut short.
struct HeldDecoder {
  fs::path program;
  fs::path release;
  // Opening a FIFO for writing blocks until the script opens it for reading, so this returns only
  // once the script has reached its read.
  void let_go() const { std::ofstream(release) << "\n"; }
};

HeldDecoder held_decoder(const fs::path& folder, std::uint64_t bytes) {
  HeldDecoder held{folder / "ffmpeg-retenu", folder / "liberer"};
  // The FIFO must exist before the script runs. Without it the redirection would fail at once and
  // the decode would end instead of holding.
  if (::mkfifo(held.release.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  // Once head has its bytes the shell stays at the read with its output still open, so the store
  // sees neither an end nor a failure. The exit code 1 then marks the decode as failed. The
  // temporary stream closes with the statement, so the script is complete before anything runs it.
  std::ofstream(held.program) << "#!/bin/sh\n'" << testing::ffmpeg.string()
                              << "' \"$@\" | /usr/bin/head -c " << bytes << "\nread go < '"
                              << held.release.string() << "'\nexit 1\n";
  fs::permissions(held.program, fs::perms::owner_all);
  return held;
}

// folder_ has to be declared before store_, whose initialiser reads it. Stores are made inside the
// tests, so they are destroyed before the folder object is.
class DecodedSoundsTest : public ::testing::Test {
 protected:
  testing::TempDir folder_;
  fs::path store_ = folder_.path() / "audio-pcm";
};

TEST_F(DecodedSoundsTest, DecodesATrackOnceAndASeekReadsTheRightSample) {
  const auto ramp = make_ramp_wav(folder_.path(), "rampe.wav", 3.0);
  DecodedSounds sounds(store_);
  const auto part = sounds.find_or_start(testing::ffmpeg, media_of(ramp), request_at(0.0));
  ASSERT_TRUE(part) << "the first ask starts the decode and gives its part";
  EXPECT_EQ(part->path.extension(), ".tmp");
  sounds.wait_idle();
  // The part handed out by the first ask is updated in place by the decode, so the pointer taken
  // earlier now shows the final state and count.
  EXPECT_EQ(part->state, DecodedFile::State::whole);
  EXPECT_EQ(part->frames, 3u * rate);
  const auto decoded = sounds.find_or_start(testing::ffmpeg, media_of(ramp), request_at(1.0));
  ASSERT_TRUE(decoded) << "the same track at another place is the same decode";
  EXPECT_EQ(decoded->state, DecodedFile::State::whole);
  EXPECT_EQ(decoded->path.extension(), ".f32");
  // The size is exactly frames times sizeof(Frame): the file holds bare frames with no header, so
  // a frame's offset follows from its number.
  EXPECT_EQ(fs::file_size(decoded->path), 3u * rate * sizeof(Frame));
  EXPECT_EQ(decoded->frames, 3u * rate);
  EXPECT_EQ(extensions_in(store_), std::vector<std::string>{".f32"}) << "no temporary file left";

  struct Case {
    double seconds;
    std::uint64_t frame;
  };
  // The places include the first frames, the last one before the ramp starts over, and 2.99 s,
  // where 144,000 - 143,520 leaves exactly the 480 frames asked for. The read from 47,999 crosses
  // the restart and ends on frame 48,478, whose value is 478 / 48,000.
  for (const auto& [seconds, frame] :
       {Case{0.0, 0}, Case{1.0 / rate, 1}, Case{0.5, 24'000}, Case{1.25, 60'000},
        Case{47'999.0 / rate, 47'999}, Case{2.99, 143'520}}) {
    SCOPED_TRACE(seconds);
    auto reader = PcmDecoder::read_decoded(decoded, request_at(seconds), testing::ffmpeg, ramp);
    ASSERT_TRUE(reader) << reader.error().message;
    std::uint64_t start = 0;
    const auto read = first_frames(*reader, 480, start);
    ASSERT_EQ(start, frame);
    ASSERT_EQ(read.size(), std::min<std::uint64_t>(480, 3 * rate - frame));
    EXPECT_FLOAT_EQ(read.front().left, ramp_at(frame));
    EXPECT_FLOAT_EQ(read.front().right, -ramp_at(frame));
    EXPECT_FLOAT_EQ(read.back().left, ramp_at(frame + read.size() - 1));

    // The same frames as FFmpeg started at that place.
    auto child = PcmDecoder::start(testing::ffmpeg, ramp, request_at(seconds));
    ASSERT_TRUE(child) << child.error().message;
    std::uint64_t child_start = 0;
    const auto decoded_by_child = first_frames(*child, read.size(), child_start);
    EXPECT_EQ(child_start, frame);
    ASSERT_EQ(decoded_by_child.size(), read.size());
    // Bits are compared, not near values, because playback can pass from the stored decode to a
    // running FFmpeg in the middle of a track.
    EXPECT_EQ(std::memcmp(decoded_by_child.data(), read.data(), read.size() * sizeof(Frame)), 0);
  }

  // At 48,000 frames a second, 3.0 s is frame 144,000, one past the last. Such a start is accepted
  // and finishes at once instead of being an error.
  auto past_the_end = PcmDecoder::read_decoded(decoded, request_at(3.0), testing::ffmpeg, ramp);
  ASSERT_TRUE(past_the_end);
  std::atomic<bool> cancel{false};
  EXPECT_TRUE(std::holds_alternative<PcmFinished>(past_the_end->poll(cancel, 0ms)));
}

// Where the first sample above half scale lies in `frames` (left channel), or -1.
std::int64_t first_loud(const std::vector<Frame>& frames) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Half scale sits well between the silence and the click's 0.9, so small ripples left by the
    // codec around the click are not taken for it.
    if (std::fabs(frames[i].left) > 0.5f) return static_cast<std::int64_t>(i);
  }
  return -1;
}

TEST_F(DecodedSoundsTest, ALossyTrackDecodedWholeLinesUpWithADecodeFromTheSeekPoint) {
  // AAC (encoder delay, priming) with one loud click at 1.5 s over silence.
  const auto clicks = folder_.path() / "clic.m4a";
  std::string error;
  // between() is 1 from 1.5 s to 1.502 s, which makes a pulse of about 96 frames, and -ac 2 copies
  // the single channel to both sides.
  const auto made = platform::run_to_end(
      {testing::ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
       "aevalsrc=0.9*between(t\\,1.5\\,1.502):s=48000:d=3", "-ac", "2", "-c:a", "aac",
       clicks.string()},
      30s, error);
  ASSERT_EQ(made.exit.code, 0) << made.stderr_text;
  DecodedSounds sounds(store_);
  const auto decoded = decoded_now(sounds, media_of(clicks));
  ASSERT_TRUE(decoded);
  for (const double seconds : {0.0, 1.0, 1.4}) {
    SCOPED_TRACE(seconds);
    std::uint64_t start = 0, child_start = 0;
    auto reader = PcmDecoder::read_decoded(decoded, request_at(seconds), testing::ffmpeg, clicks);
    ASSERT_TRUE(reader);
    // 96,000 frames are 2 s, enough to reach the click from any of the starts. From 1.4 s only 1.6
    // s of sound is left, so that read stops at the end of the track.
    const auto read = first_frames(*reader, 96'000, start);
    auto child = PcmDecoder::start(testing::ffmpeg, clicks, request_at(seconds));
    ASSERT_TRUE(child);
    const auto from_child = first_frames(*child, 96'000, child_start);
    EXPECT_EQ(start, child_start);
    // This guards the comparison below, since two reads that both missed the click would give -1
    // and compare equal.
    ASSERT_GE(first_loud(read), 0);
    EXPECT_EQ(first_loud(read), first_loud(from_child)) << "the click falls on the same frame";
    // first_loud counts from the start of the read, so the start is added back: from 1.4 s, 67,200
    // plus about 4,800 gives 72,000.
    EXPECT_NEAR(static_cast<double>(start) + static_cast<double>(first_loud(read)), 72'000.0, 48.0)
        << "at 1.5 s, within a millisecond";
  }
}

TEST_F(DecodedSoundsTest, AStreamReadsTheDecodeWithoutStartingFFmpeg) {
  const auto ramp = make_ramp_wav(folder_.path(), "rampe.wav", 3.0);
  DecodedSounds sounds(store_);
  const auto plan = testing::plan_of({testing::source_at(0, 0, 3 * rate)}, 3 * rate);
  const auto fill = [&](PlanStreams& state, std::uint64_t position, const fs::path& ffmpeg) {
    return fill_until_ready(state, position, ffmpeg, sounds);
  };

  // Before the decode is complete FFmpeg serves the fill, and the decode starts.
  auto first = *prepare_plan_streams(plan, {media_of(ramp)}, 1.0, 16'384);
  ASSERT_TRUE(std::holds_alternative<MixResources>(fill(first, 0, testing::ffmpeg)));
  sounds.wait_idle();
  ASSERT_EQ(extensions_in(store_), std::vector<std::string>{".f32"});

  // Then seeks read it: no FFmpeg can start here.
  const fs::path no_ffmpeg = folder_.path() / "pas-de-ffmpeg";
  // A fresh state carries no decoder over from the first fill, so what it plays must come from the
  // store.
  auto state = *prepare_plan_streams(plan, {media_of(ramp)}, 1.0, 16'384);
  std::vector<Frame> out(4'800);
  // The order goes back and then forward again, so each fill is a real seek and not the
  // continuation of the one before.
  for (const std::uint64_t position : {100'000u, 30'001u, 70'000u}) {
    SCOPED_TRACE(position);
    auto outcome = fill(state, position, no_ffmpeg);
    ASSERT_TRUE(std::holds_alternative<MixResources>(outcome))
        << std::get<AudioError>(outcome).message;
    auto& bundle = std::get<MixResources>(outcome);
    const auto mixed = render_mix(bundle.mix, bundle.cache, bundle.ends, position, out);
    ASSERT_EQ(mixed.status, MixStatus::rendered);
    EXPECT_FLOAT_EQ(out[0].left, ramp_at(position));
    // Checking the last of the 4,800 frames as well as the first catches a slip inside the window:
    // from 100,000 it is frame 104,799, worth 8,799 / 48,000.
    EXPECT_FLOAT_EQ(out[4'799].left, ramp_at(position + 4'799));
  }
}

TEST_F(DecodedSoundsTest, ASeekInsideThePartWrittenSoFarReadsItAndOnePastItGoesToFFmpeg) {
  const auto ramp = make_ramp_wav(folder_.path(), "rampe.wav", 10.0);
  // This is 252,345 frames, which is not a whole second, so a count rounded to seconds would not
  // pass.
  constexpr std::uint64_t written = 5 * rate + 12'345;
  const auto held = held_decoder(folder_.path(), written * sizeof(Frame));
  DecodedSounds sounds(store_);
  // The held program is used for this decode only. Later asks name another program and still find
  // this part, since the decode already under way for the track is reused.
  const auto part = sounds.find_or_start(held.program, media_of(ramp), request_at(0.0));
  ASSERT_TRUE(part);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (part->frames < written && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(part->frames, written) << "every frame written is counted";
  ASSERT_EQ(part->state, DecodedFile::State::writing);

  // Seeks inside the written part: no FFmpeg can start here, and each lands on its frame.
  const auto plan = testing::plan_of({testing::source_at(0, 0, 10 * rate)}, 10 * rate);
  const fs::path no_ffmpeg = folder_.path() / "pas-de-ffmpeg";
  auto state = *prepare_plan_streams(plan, {media_of(ramp)}, 1.0, 16'384);
  // All three places lie below the 252,345 frames written.
  for (const std::uint64_t position : {30'001u, 120'000u, 70'000u}) {
    SCOPED_TRACE(position);
    const auto mixed = first_mixed(state, position, no_ffmpeg, sounds);
    ASSERT_TRUE(std::holds_alternative<Frame>(mixed)) << std::get<std::string>(mixed);
    EXPECT_FLOAT_EQ(std::get<Frame>(mixed).left, ramp_at(position));
  }

  // One past it needs FFmpeg, and still lands on its frame.
  auto past = *prepare_plan_streams(plan, {media_of(ramp)}, 1.0, 16'384);
  // Frame 400,000 lies beyond the written part, so the fill has to start a program and fails. The
  // next fill uses the same state with the real FFmpeg, which also shows that the error does not
  // stick.
  EXPECT_TRUE(std::holds_alternative<std::string>(first_mixed(past, 400'000, no_ffmpeg, sounds)));
  const auto mixed = first_mixed(past, 400'000, testing::ffmpeg, sounds);
  ASSERT_TRUE(std::holds_alternative<Frame>(mixed)) << std::get<std::string>(mixed);
  EXPECT_FLOAT_EQ(std::get<Frame>(mixed).left, ramp_at(400'000));

  // A reader at the end of the part waits while it is written, and once its decode stopped
  // short goes on with FFmpeg from the very next frame.
  auto reader = PcmDecoder::read_decoded(part, request_at(4.0), testing::ffmpeg, ramp);
  ASSERT_TRUE(reader);
  std::uint64_t start = 0;
  // Exactly the 252,345 - 192,000 = 60,345 frames left are asked for. One more would keep
  // first_frames polling without end while the decoder is held.
  const auto read = first_frames(*reader, written - 4 * rate, start);
  ASSERT_EQ(start, 4 * rate);
  ASSERT_EQ(read.size(), written - 4 * rate);
  EXPECT_FLOAT_EQ(read.back().left, ramp_at(written - 1));
  std::atomic<bool> cancel{false};
  // Being at the end of a part still being written is pending, not finished, so this must be
  // checked before the decoder is released.
  EXPECT_TRUE(std::holds_alternative<PcmPending>(reader->poll(cancel, 0ms)));
  held.let_go();
  // The wait has to come after let_go, because the held decode cannot end before it.
  sounds.wait_idle();
  EXPECT_EQ(part->state, DecodedFile::State::cut);
  EXPECT_TRUE(extensions_in(store_).empty()) << "a cut decode leaves no file";
  // The reader was given the real FFmpeg and the ramp when it was made, and that lets it go on by
  // itself once the part is cut.
  const auto rest = first_frames(*reader, 480, start);
  EXPECT_EQ(start, written);
  ASSERT_EQ(rest.size(), 480u);
  EXPECT_FLOAT_EQ(rest.front().left, ramp_at(written));
  EXPECT_FLOAT_EQ(rest.back().left, ramp_at(written + 479));
  // The real FFmpeg is offered here and the answer is still null: the failure is remembered for
  // the track, not for the program that failed.
  EXPECT_FALSE(sounds.find_or_start(testing::ffmpeg, media_of(ramp), request_at(0.0)))
      << "a failed decode is not started again";
}

TEST_F(DecodedSoundsTest, KeepsItsFolderWithinTheBudgetAndNeverServesAChangedFile) {
  const auto a = make_ramp_wav(folder_.path(), "a.wav", 1.0);
  const auto b = make_ramp_wav(folder_.path(), "b.wav", 1.0);
  const std::uint64_t one_decode = rate * sizeof(Frame);
  // The budget is one and a half decodes of one second, so the first fits alone but not beside the
  // second.
  DecodedSounds sounds(store_, one_decode + one_decode / 2);
  const auto first = decoded_now(sounds, media_of(a));
  ASSERT_TRUE(first);
  const auto second = decoded_now(sounds, media_of(b));
  ASSERT_TRUE(second);
  // The test still holds the first decode's pointer here, so holding one does not keep its file on
  // disk.
  EXPECT_FALSE(fs::exists(first->path)) << "the least recently used decode made room";
  EXPECT_TRUE(fs::exists(second->path));

  // A track written again (another length) is decoded again, never read from the old decode.
  make_ramp_wav(folder_.path(), "b.wav", 0.5);
  // The path is the same but the content is not, and the .tmp extension shows that a new decode
  // began instead of the old one being served.
  const auto part = sounds.find_or_start(testing::ffmpeg, media_of(b), request_at(0.0));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->path.extension(), ".tmp");
  sounds.wait_idle();
  const auto again = sounds.find_or_start(testing::ffmpeg, media_of(b), request_at(0.0));
  ASSERT_TRUE(again);
  EXPECT_NE(again->path, second->path);
  EXPECT_EQ(fs::file_size(again->path), one_decode / 2);
  EXPECT_EQ(again->frames, rate / 2);
}

TEST_F(DecodedSoundsTest, AFailedOrUnfinishedDecodeLeavesNoFile) {
  const auto not_sound = folder_.path() / "texte.wav";
  std::ofstream(not_sound) << "ceci n'est pas un son";
  {
    DecodedSounds sounds(store_);
    EXPECT_FALSE(decoded_now(sounds, media_of(not_sound)));
    EXPECT_TRUE(extensions_in(store_).empty());
  }
  const auto long_ramp = make_ramp_wav(folder_.path(), "longue.wav", 120.0);
  {
    DecodedSounds sounds(store_);
    // With 120 s of sound the decode is meant to be still running when the store is destroyed at
    // the end of this block. A short track could finish first and leave a complete .f32 file.
    EXPECT_TRUE(sounds.find_or_start(testing::ffmpeg, media_of(long_ramp), request_at(0.0)));
  }  // closed while decoding
  EXPECT_TRUE(extensions_in(store_).empty());

  // Relay inputs and other speeds are never decoded whole.
  DecodedSounds sounds(store_);
  PlanMedia relayed = media_of(long_ramp);
  relayed.input = RelayResource{"piste.m3u8", Uuid{}, 8080};
  EXPECT_FALSE(decoded_now(sounds, relayed));
  DecodeRequest faster = request_at(0.0);
  faster.speed = 1.5;
  EXPECT_FALSE(sounds.find_or_start(testing::ffmpeg, media_of(long_ramp), faster));
  // A decode started against the rule would have ended by now and left its file for the next check
  // to find.
  sounds.wait_idle();
  EXPECT_TRUE(extensions_in(store_).empty());
}

}  // namespace
}  // namespace velmiran::audio
