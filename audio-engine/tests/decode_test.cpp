/*
 * Tests audio decoding from the ffmpeg command line to the frames that come out. The first tests
 * check the argument list as text and need no decoder. The next ones feed raw bytes to the frame
 * conversion and to the reader threads through pipes, which lets them choose block sizes, broken
 * endings and the moment of a stop. The last group runs the real ffmpeg on a generated sine and
 * compares frame counts and samples exactly.
 */
#include "audio_engine/decode.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "engine_fixtures.hpp"

namespace velmiran::audio {
namespace {

using namespace std::chrono_literals;

// Gives the value after -af, so tests can search the filter chain apart from the other arguments;
// empty when there is no filter.
std::string filter_of(const std::vector<std::string>& args) {
  const auto at = std::find(args.begin(), args.end(), "-af");
  return at == args.end() ? "" : *(at + 1);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The file holds a single byte and is not valid audio: building the arguments needs an existing
// path, not readable media.
class DecodeArgsTest : public ::testing::Test {
 protected:
  testing::TempDir folder;
  std::filesystem::path file = folder.path() / "a.wav";
  void SetUp() override { std::ofstream(file) << "x"; }
};

// Shows how the times fit together. A start of 10 s seeks to 9.5 s for a half-second pre-roll, the
// timestamps shift by 9.5 + 1.4 = 10.9 s to allow for the media's own start time, and the trim
// removes the pre-roll as 0.5 * 48000 = 24000 samples.
TEST_F(DecodeArgsTest, ExactArgumentList) {
  DecodeRequest request;
  request.start_seconds = 10.0;
  request.media_start_time = 1.4;
  request.audio_index = 2;
  const auto args = ffmpeg_pcm_args(request, file);
  ASSERT_TRUE(args);
  const std::vector<std::string> expected = {
      "-hide_banner",
      "-loglevel",
      "error",
      "-nostdin",
      "-copyts",
      "-ss",
      "9.500000000000",
      "-protocol_whitelist",
      "file,pipe,crypto",
      "-threads",
      "1",
      "-i",
      "file:" + file.string(),
      "-map",
      "0:a:2",
      "-vn",
      "-sn",
      "-dn",
      "-af",
      "asetpts=PTS-(10.900000000000)/TB,aresample=48000:out_chlayout=stereo:center_mix_level="
      "0.7071067811865476:surround_mix_level=0.7071067811865476:lfe_mix_level=0:"
      "rematrix_maxval=0:first_pts=0,atrim=start_sample=24000,asetpts=N/SR/TB",
      "-f",
      "f32le",
      "-acodec",
      "pcm_f32le",
      "pipe:1"};
  EXPECT_EQ(*args, expected);
}

// Each case names a piece the filter chain must contain and one it must not, so that the
// pitch-preserving and the plain rate-changing methods are never mixed.
TEST_F(DecodeArgsTest, TempoFiltersAndTrims) {
  struct Case {
    double speed;
    bool preserve;
    std::uint32_t rate;
    double start;
    std::string present;
    std::string absent;
  };
  // Speeds outside 0.5 to 2 are split over two atempo stages: 0.3 is 0.5 * 0.6 and 4 is 2 * 2.
  // Without pitch preservation 1.5 relabels 44100 Hz as 44100 * 1.5 = 66150 and resamples back.
  // The trim counts samples after the tempo change, so at speed 2 the half-second pre-roll is
  // 24000 / 2 = 12000.
  const std::vector<Case> cases = {
      {1.0, true, 48'000, 0.3, "atrim=start_sample=14400,", "atempo"},
      {0.3, true, 48'000, 0.0, ",atempo=0.5,atempo=0.600000000000,", "asetrate"},
      {4.0, true, 48'000, 0.0, ",atempo=2,atempo=2.000000000000,", "atempo=0.5"},
      {1.5, false, 44'100, 0.0, ",asetrate=66150,aresample=44100,", "atempo"},
      {2.0, true, 48'000, 10.0, "atrim=start_sample=12000,", "asetrate"},
  };
  for (const auto& c : cases) {
    DecodeRequest request;
    request.speed = c.speed;
    request.preserve_pitch = c.preserve;
    request.sample_rate = c.rate;
    request.start_seconds = c.start;
    const auto args = ffmpeg_pcm_args(request, file);
    ASSERT_TRUE(args) << c.speed;
    EXPECT_TRUE(contains(filter_of(*args), c.present)) << filter_of(*args);
    EXPECT_FALSE(contains(filter_of(*args), c.absent)) << filter_of(*args);
    // A start within the first half second leaves no room for the pre-roll, so there is no input
    // seek: 0.3 s is reached by trimming 0.3 * 48000 = 14400 samples.
    EXPECT_EQ(std::count(args->begin(), args->end(), "-ss"), c.start > 0.5 ? 1 : 0);
  }
}

// A relay input gets network protocols and a read timeout, which ffmpeg takes in microseconds, so
// 30000000 is 30 s. A local file gets neither.
TEST_F(DecodeArgsTest, RelayInputsAndRefusals) {
  DecodeRequest request;
  RelayResource relay{"0f8fad5b-d9cb-469f-a165-70867728950e.m3u8", {}, 52'000};
  const auto args = *ffmpeg_pcm_args(request, relay);
  EXPECT_EQ(std::find(args.begin(), args.end(), "-rw_timeout")[1], "30000000");
  EXPECT_EQ(std::find(args.begin(), args.end(), "-protocol_whitelist")[1], "http,tcp,crypto");
  const auto local = *ffmpeg_pcm_args(request, file);
  EXPECT_EQ(std::count(local.begin(), local.end(), "-rw_timeout"), 0);
  EXPECT_EQ(ffmpeg_pcm_args(request, LocalPath(folder.path() / "none.wav")).error().message,
            "Le média local est introuvable.");
  // Each entry spoils a default request in one respect, so a refusal can be traced to that change.
  // The speed of 4.01 lies just above the 4.0 accepted in the tempo test.
  const std::vector<std::function<void(DecodeRequest&)>> invalid = {
      [](DecodeRequest& r) { r.generation = 0; },
      [](DecodeRequest& r) { r.start_seconds = -0.1; },
      [](DecodeRequest& r) { r.sample_rate = 7'999; },
      [](DecodeRequest& r) { r.media_sample_rate = 384'001; },
      [](DecodeRequest& r) { r.speed = 4.01; },
      [](DecodeRequest& r) {
        r.sample_rate = 44'100;
        r.speed = 1.00001;  // 44,100.441 Hz is not whole
      },
      [](DecodeRequest& r) { r.media_start_time = std::nan(""); },
      [](DecodeRequest& r) { r.start_seconds = 1e12; },
  };
  for (const auto& change : invalid) {
    DecodeRequest bad;
    change(bad);
    EXPECT_EQ(ffmpeg_pcm_args(bad, file).error().message, "Configuration de décodage invalide.");
  }
  // Negative zero is not less than zero, so it has to pass; a check on the sign bit would refuse
  // it.
  DecodeRequest negative_zero;
  negative_zero.start_seconds = -0.0;
  EXPECT_TRUE(validate_decode_request(negative_zero));
}

// A frame is two 4-byte floats. Twelve bytes are one and a half frames and are refused, sixteen
// reach the infinity and are refused, and the first eight alone make one good frame.
TEST(PcmFramesTest, Conversion) {
  EXPECT_EQ(decode_pcm_frames(std::string(12, '\0')).error().message,
            "Le décodeur a produit une trame audio incomplète.");
  const float samples[4] = {0.5f, -0.25f, 1.0f, std::numeric_limits<float>::infinity()};
  EXPECT_EQ(decode_pcm_frames(std::string_view(reinterpret_cast<const char*>(samples), 16))
                .error()
                .message,
            "Le décodeur a produit un échantillon invalide.");
  const auto frames =
      *decode_pcm_frames(std::string_view(reinterpret_cast<const char*>(samples), 8));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].left, 0.5f);
  EXPECT_EQ(frames[0].right, -0.25f);
  EXPECT_TRUE(decode_pcm_frames("")->empty());
}

// The reader thread on a pipe this test writes.
struct ReaderRun {
  std::shared_ptr<PcmChannel> channel = make_pcm_channel();
  // Shared with the reader thread, which has to see the flag change while it is blocked.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  platform::UniqueFd write_end;
  std::thread thread;

  // The reader owns the read end of the pipe, and the test keeps the write end to decide when the
  // data stops.
  explicit ReaderRun(std::uint32_t block_frames) {
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    write_end.reset(ends[1]);
    thread = std::thread(pcm_reader, channel, stop, platform::UniqueFd(ends[0]), block_frames);
  }
  // The reader may be waiting for room in the channel or for bytes from the pipe. Setting the flag
  // and closing the write end covers both, so the join can return. A test may already have joined
  // the thread itself.
  ~ReaderRun() {
    stop->store(true);
    write_end.reset();
    if (thread.joinable()) thread.join();
  }
  void write_frames(std::size_t frames) {
    const std::vector<Frame> data(frames, Frame{0.5f, 0.5f});
    const auto* bytes = reinterpret_cast<const char*>(data.data());
    std::size_t done = 0;
    // A pipe may accept only part of a large write, so the loop goes on from the last byte taken.
    while (done < frames * sizeof(Frame)) {
      const auto wrote = ::write(write_end.get(), bytes + done, frames * sizeof(Frame) - done);
      ASSERT_GT(wrote, 0);
      done += static_cast<std::size_t>(wrote);
    }
  }
  // Every message until the channel closes.
  std::vector<PcmMessage> drain() {
    std::vector<PcmMessage> messages;
    while (true) {
      // An expired wait also ends the loop, so a stuck reader shows up as a short list of
      // messages.
      auto received = receive_pcm_message(*channel, 2'000ms);
      if (!received.message) break;
      messages.push_back(std::move(*received.message));
    }
    return messages;
  }
};

// Block sizes go from an eighth to a quarter, a half and then the full size, but never below one
// frame: 4096 gives 512, 1024, 2048, 4096, while 4 gives 1, 1, 2, 4. The last size in each case is
// the remainder left at the end of the data.
TEST(PcmReaderTest, BlocksGrowFromAnEighthToFull) {
  struct Case {
    std::uint32_t block;
    std::vector<std::size_t> sizes;
  };
  for (const auto& c :
       {Case{4'096, {512, 1'024, 2'048, 4'096, 4'096, 100}}, Case{4, {1, 1, 2, 4, 4, 3}}}) {
    ReaderRun run(c.block);
    // Writes from its own thread, because the larger case is about 95 KB, more than a pipe holds
    // by default, and would block until drain() reads.
    std::thread writer([&] {
      std::size_t total = 0;
      for (std::size_t i = 0; i + 1 < c.sizes.size(); ++i) total += c.sizes[i];
      run.write_frames(total + c.sizes.back());
      run.write_end.reset();
    });
    const auto messages = run.drain();
    writer.join();
    // One message more than there are blocks: the end marker.
    ASSERT_EQ(messages.size(), c.sizes.size() + 1) << c.block;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(std::get<std::vector<Frame>>(messages[i]).size(), c.sizes[i]) << i;
    }
    EXPECT_TRUE(std::holds_alternative<PcmEnd>(messages.back()));
  }
}

TEST(PcmReaderTest, EndingsAndErrors) {
  {
    ReaderRun run(64);
    run.write_end.reset();  // nothing written
    const auto messages = run.drain();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<PcmEnd>(messages[0]));
  }
  {
    ReaderRun run(64);
    ASSERT_EQ(::write(run.write_end.get(), "123456789012", 12), 12);
    run.write_end.reset();
    const auto messages = run.drain();
    // The error takes the place of the end marker, so a cut frame cannot pass for a normal finish.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(std::get<AudioError>(messages[0]).message,
              "Le décodeur a produit une trame audio incomplète.");
  }
  {
    // The data stops exactly on a block boundary, so the end must follow the second block with no
    // empty block between them.
    ReaderRun run(8);  // 1-frame first block, then the exact end of a 1-frame second block
    run.write_frames(2);
    run.write_end.reset();
    const auto messages = run.drain();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<PcmEnd>(messages[2]));
  }
}

TEST(PcmReaderTest, StopWhileWaitingForRoomEndsQuietly) {
  ReaderRun run(8);
  run.write_frames(1 + 2 + 4);  // three blocks: the second waits for room
  // Gives the reader time to fill the channel and block on the second message. The write end stays
  // open, so the stop flag alone can end the thread.
  std::this_thread::sleep_for(50ms);
  const auto stopped_at = std::chrono::steady_clock::now();
  run.stop->store(true);
  run.thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 50ms);
  // The block that was already queued stays readable after the stop; the channel then closes
  // without claiming that the stream finished.
  auto first = receive_pcm_message(*run.channel, 0ms);
  ASSERT_TRUE(first.message);
  EXPECT_EQ(std::get<std::vector<Frame>>(*first.message).size(), 1u);
  auto next = receive_pcm_message(*run.channel, 0ms);
  EXPECT_FALSE(next.message);  // no end message
  EXPECT_TRUE(next.closed);
}

TEST(PcmReaderTest, StandardErrorKeepsTheLast8KiB) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  std::string written;
  // The repeating alphabet makes a tail cut at the wrong place differ from the expected one,
  // unless it is off by a multiple of 26.
  for (int i = 0; i < 20'000; ++i) written += static_cast<char>('a' + i % 26);
  std::thread writer([&] {
    platform::UniqueFd out(ends[1]);
    ASSERT_EQ(::write(out.get(), written.data(), written.size()),
              static_cast<ssize_t>(written.size()));
  });
  const auto tail = pcm_stderr_reader(platform::UniqueFd(ends[0]));
  writer.join();
  EXPECT_EQ(tail, written.substr(20'000 - 8'192));
}

// Pulls every block until the decoder finishes or fails.
std::pair<std::vector<Frame>, PcmPoll> decode_all(PcmDecoder& decoder) {
  std::vector<Frame> frames;
  std::atomic<bool> cancel{false};
  while (true) {
    auto polled = decoder.poll(cancel, 100ms);
    if (auto* block = std::get_if<PcmBlock>(&polled)) {
      // The decoder's position has already moved past the block when poll returns it, so the
      // block's start is the position less its length.
      EXPECT_EQ(block->start, decoder.position() - block->length());
      frames.insert(frames.end(), block->frames.begin(), block->frames.end());
    } else if (!std::holds_alternative<PcmPending>(polled)) {
      // The final answer goes back with the frames, so the caller can tell a normal finish from an
      // error.
      return {std::move(frames), std::move(polled)};
    }
  }
}

class RealDecoderTest : public ::testing::Test {
 protected:
  // The sine file is made once and shared by the tests of this suite, which only read it. The
  // folder is a pointer so that it lives from here until the suite's teardown.
  static void SetUpTestSuite() {
    folder_ = new testing::TempDir();
    sine_ = testing::make_sine_wav(folder_->path(), "sine.wav", 3.0);
  }
  static void TearDownTestSuite() { delete folder_; }
  static inline testing::TempDir* folder_ = nullptr;
  static inline std::filesystem::path sine_;
};

TEST_F(RealDecoderTest, SampleExactLengthAndSeek) {
  DecodeRequest request;
  auto whole = PcmDecoder::start(testing::ffmpeg, sine_, request);
  ASSERT_TRUE(whole) << whole.error().message;
  auto [all, end] = decode_all(*whole);
  EXPECT_TRUE(std::holds_alternative<PcmFinished>(end));
  // Three seconds at 48 kHz are 144000 frames, with nothing lost or padded by the decoder.
  ASSERT_EQ(all.size(), 144'000u);
  EXPECT_EQ(all[0].left, 0.0f);
  EXPECT_NEAR(all[12].left, 0.125 * std::sin(2 * M_PI * 440 * 12 / 48'000.0), 1e-4);

  request.start_seconds = 1.75;  // input seek with the half-second pre-roll
  request.source_id = 4;
  request.generation = 9;
  auto seeked = PcmDecoder::start(testing::ffmpeg, sine_, request);
  ASSERT_TRUE(seeked);
  // 1.75 s * 48000 = 84000, which leaves 144000 - 84000 = 60000 frames. They must match the full
  // decode byte for byte, so the seek and the trim land on the exact sample.
  EXPECT_EQ(seeked->position(), 84'000u);
  auto [tail, tail_end] = decode_all(*seeked);
  EXPECT_TRUE(std::holds_alternative<PcmFinished>(tail_end));
  ASSERT_EQ(tail.size(), 60'000u);
  EXPECT_EQ(std::memcmp(tail.data(), all.data() + 84'000, tail.size() * sizeof(Frame)), 0);
}

TEST_F(RealDecoderTest, SpeedChangesTheFrameCountExactly) {
  DecodeRequest request;
  request.speed = 1.5;
  request.preserve_pitch = false;
  auto decoder = PcmDecoder::start(testing::ffmpeg, sine_, request);
  ASSERT_TRUE(decoder);
  auto [frames, end] = decode_all(*decoder);
  EXPECT_TRUE(std::holds_alternative<PcmFinished>(end));
  // 144000 / 1.5 = 96000 frames.
  EXPECT_EQ(frames.size(), 96'000u);
}

TEST_F(RealDecoderTest, RefusedInputCarriesFfmpegsWords) {
  const auto bogus = folder_->path() / "bogus.wav";
  std::ofstream(bogus) << "not audio at all";
  // Starting works because the program itself launches; ffmpeg's refusal of the content arrives
  // later through poll.
  auto decoder = PcmDecoder::start(testing::ffmpeg, bogus, DecodeRequest{});
  ASSERT_TRUE(decoder);
  auto [frames, end] = decode_all(*decoder);
  EXPECT_TRUE(frames.empty());
  const auto& error = std::get<AudioError>(end);
  EXPECT_EQ(error.code, AudioErrorCode::decode_failed);
  EXPECT_TRUE(error.message.starts_with("Décodage audio refusé : ")) << error.message;
  // Something has to follow the fixed prefix, namely what ffmpeg wrote about the refusal.
  EXPECT_GT(error.message.size(), std::string("Décodage audio refusé : ").size());
  // The error is reported once; a later poll says finished.
  EXPECT_TRUE(std::holds_alternative<PcmFinished>(decoder->poll(std::atomic<bool>{false}, 0ms)));
}

TEST_F(RealDecoderTest, CancelStopsTheDecoder) {
  auto decoder = PcmDecoder::start(testing::ffmpeg, sine_, DecodeRequest{});
  ASSERT_TRUE(decoder);
  std::this_thread::sleep_for(100ms);  // a block waits in the channel
  std::atomic<bool> cancel{true};
  // Cancellation goes before data: although a block is probably waiting, poll answers with the
  // stale error and the decoder is finished.
  const auto polled = decoder->poll(cancel, 0ms);
  const auto& error = std::get<AudioError>(polled);
  EXPECT_EQ(error.code, AudioErrorCode::stale_generation);
  EXPECT_EQ(error.message, "Préparation audio annulée.");
  EXPECT_TRUE(decoder->finished());
  // A missing program, unlike bad media, already fails at start.
  const auto missing = PcmDecoder::start("/nonexistent/ffmpeg", sine_, DecodeRequest{});
  EXPECT_TRUE(missing.error().message.starts_with("Impossible de démarrer le décodeur : "));
}

}  // namespace
}  // namespace velmiran::audio
