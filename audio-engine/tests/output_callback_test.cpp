// The real-time side of output streams: device sample conversion, the completion sound, the
// device buffer writer of player streams, the test tone and the latency measurement.
#include "audio_engine/output_callback.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "render_harness.hpp"

namespace velmiran::audio {
namespace {

using testing::RenderHarness;

// Compares in long double because the 64-bit limits need it: a double rounds
// 18,446,744,073,709,551,615 up to 2^64. Where long double has a 64-bit mantissa, as on x86 Linux,
// the comparison is exact. NaN must come out as the silence of the format.
template <SampleFormat F>
void expect_extremes(long double plus_one, long double minus_one, long double silence) {
  EXPECT_EQ(static_cast<long double>(to_device_sample<F>(1.0f)), plus_one) << sample_format_text(F);
  EXPECT_EQ(static_cast<long double>(to_device_sample<F>(-1.0f)), minus_one)
      << sample_format_text(F);
  EXPECT_EQ(static_cast<long double>(to_device_sample<F>(0.0f)), silence) << sample_format_text(F);
  EXPECT_EQ(static_cast<long double>(to_device_sample<F>(NAN)), silence) << sample_format_text(F);
}

TEST(OutputCallbackTest, ConversionsAtTheExtremes) {
  using enum SampleFormat;
  // The positive end is one short of the negative one in signed formats, so full scale saturates
  // there; unsigned formats are shifted by half their range, which puts silence at 128 or 32,768
  // rather than 0.
  expect_extremes<i8>(127, -128, 0);
  expect_extremes<u8>(255, 0, 128);
  expect_extremes<i16>(32'767, -32'768, 0);
  expect_extremes<u16>(65'535, 0, 32'768);
  expect_extremes<i24>(8'388'607, -8'388'608, 0);
  expect_extremes<i32>(2'147'483'647, -2'147'483'648.0L, 0);
  expect_extremes<u32>(4'294'967'295.0L, 0, 2'147'483'648.0L);
  expect_extremes<i64>(9'223'372'036'854'775'807.0L, -9'223'372'036'854'775'808.0L, 0);
  expect_extremes<u64>(18'446'744'073'709'551'615.0L, 0, 9'223'372'036'854'775'808.0L);
  EXPECT_EQ(to_device_sample<f32>(1.5f), 1.5f);
  EXPECT_EQ(to_device_sample<f64>(-0.25f), -0.25);
  // The factor is 32,768, so 0.5 gives 16,384 exactly and -0.00001 gives about -0.33, which
  // rounding down would turn into -1.
  EXPECT_EQ(to_device_sample<i16>(0.5f), 16'384);
  EXPECT_EQ(to_device_sample<i16>(-0.00001f), 0);  // truncated toward zero
  EXPECT_EQ(to_device_sample<i24>(2.0f), 8'388'607);
}

TEST(OutputCallbackTest, EmbeddedChimeHasTheFileLayout) {
  const auto file = completion_sound_file();
  ASSERT_EQ(file.size(), 294'396u);
  EXPECT_EQ(std::memcmp(file.data() + 682, "data", 4), 0);
  const auto data = completion_sound_data();
  // The samples begin after the 4 bytes of "data" at 682 and the 4 bytes of its length: 682 + 8 =
  // 690. They run to the end of the file, 690 + 293,706 = 294,396, and hold 48,951 frames of 6
  // bytes.
  EXPECT_EQ(data.data() - file.data(), 690);
  EXPECT_EQ(data.size(), 293'706u);
  // Not silent, and it ends in silence.
  float loudest = 0.0f;
  for (std::uint64_t i = 0; i < 48'951; i += 7) {
    loudest = std::max(loudest, std::fabs(completion_sound_sample(data, i, 0.0f).first));
  }
  EXPECT_GT(loudest, 0.1f);
  EXPECT_LE(loudest, 0.5f);
  EXPECT_EQ(completion_sound_sample(data, 48'950, 0.0f).first, 0.0f);
}

// Frames played for one request with nothing else happening.
std::size_t played_frames(std::uint32_t rate) {
  auto player = completion_player_new(rate);
  CompletionRequest request;
  request.requested = true;
  std::size_t frames = 0;
  // 60,000 calls outlast the longest run expected below, 53,281, so the count ends with the sound
  // and not with the loop. The player takes the request on its first call, so it does not start
  // over.
  for (int i = 0; i < 60'000; ++i) {
    completion_next_frame(player, request);
    if (player.playing) ++frames;
  }
  return frames;
}

TEST(OutputCallbackTest, CompletionLengthFollowsTheRate) {
  EXPECT_EQ(played_frames(44'100), 48'951u);
  // At 48,000 Hz each frame moves 0.91875 source frames, and 48,951 / 0.91875 is 53,280. The
  // expected count is one higher, so a change in how the position advances or where the end is
  // noticed can break it.
  EXPECT_EQ(played_frames(48'000), 53'281u);
}

TEST(OutputCallbackTest, CompletionFirstFrameAndInterpolation) {
  const auto data = completion_sound_data();
  auto player = completion_player_new(44'100);
  CompletionRequest request;
  request.requested = true;
  EXPECT_EQ(completion_next_frame(player, request), completion_sound_sample(data, 0, 0.0f));
  const auto a = completion_sound_sample(data, 100, 0.0f);
  const auto b = completion_sound_sample(data, 101, 0.0f);
  // The last argument is the way from one frame to the next: 0.5 gives the mean of frames 100 and
  // 101.
  const auto mid = completion_sound_sample(data, 100, 0.5f);
  EXPECT_FLOAT_EQ(mid.first, (a.first + b.first) / 2);
  EXPECT_FLOAT_EQ(mid.second, (a.second + b.second) / 2);
}

TEST(OutputCallbackTest, CompletionRequestsTokensAndSuppression) {
  auto player = completion_player_new(44'100);
  CompletionRequest request;
  const auto step = [&](int n) {
    for (int i = 0; i < n; ++i) completion_next_frame(player, request);
  };
  request.recording = true;
  request.requested = true;
  // One step has to happen while recording is on, for that is where the player takes the request
  // and drops it. Without it the request would still be up when recording ends.
  step(1);
  request.recording = false;
  step(10);
  EXPECT_EQ(player.playing, 0u) << "a request taken while recording is dropped, not deferred";

  request.requested = true;
  step(100);
  EXPECT_EQ(player.position, 100.0);
  request.requested = true;  // a second request does not restart
  step(1);
  EXPECT_EQ(player.position, 101.0);
  request.token += 1;  // a new token stops it
  step(1);
  EXPECT_EQ(player.playing, 0u);
  request.token += 1;  // token and request together restart from the beginning
  request.requested = true;
  step(1);
  EXPECT_EQ(player.position, 1.0);
  request.playing = true;
  step(1);
  EXPECT_EQ(player.playing, 0u);
}

// A writer fed by a running player whose right channel is the negative of the left, so that
// swapped channels show in the sign. The renderer moves from the harness into the writer, and h
// stays for reading the status. Blocks may be 512 frames long at most.
struct WriterRig {
  RenderHarness h = RenderHarness::make(0.0, 0.0, 512);
  std::optional<WriterState> writer;

  explicit WriterRig(float value) {
    const auto plan = testing::plan_of({testing::source_at(0, 0, 96'000)}, 96'000);
    h.start(plan, {testing::constant_block(0, 0, 96'000, {value, -value})}, 0);
    writer.emplace(writer_state_new(std::move(h.renderer)));
  }
  template <class T, class Convert>
  bool write(std::vector<T>& buffer, std::uint64_t channels, std::uint32_t pair, Convert convert,
             CompletionRequest* request = nullptr) {
    return write_output_buffer(*writer, std::span<T>(buffer), channels, pair, true, 0, convert,
                               request, std::chrono::steady_clock::now());
  }
};

TEST(OutputCallbackTest, WriterPutsTheTwoChannelsWhereAskedAndSilenceElsewhere) {
  WriterRig rig(0.5f);
  std::vector<std::int16_t> i16(6 * 64, 99);
  ASSERT_TRUE(rig.write(i16, 6, channel_pair(2, 3), &to_device_sample<SampleFormat::i16>));
  std::vector<std::uint16_t> u16(6 * 64, 99);
  ASSERT_TRUE(rig.write(u16, 6, channel_pair(3, 2), &to_device_sample<SampleFormat::u16>));
  std::vector<std::uint8_t> u8(6 * 64, 99);
  ASSERT_TRUE(rig.write(u8, 6, channel_pair(2, 3), &to_device_sample<SampleFormat::u8>));
  for (std::size_t f = 0; f < 64; ++f) {
    for (std::size_t c : {0, 1, 4, 5}) {
      EXPECT_EQ(i16[f * 6 + c], 0);
      EXPECT_EQ(u16[f * 6 + c], 32'768);
      EXPECT_EQ(u8[f * 6 + c], 128);
    }
  }
  EXPECT_EQ(i16[10 * 6 + 2], 16'384);
  EXPECT_EQ(i16[10 * 6 + 3], -16'384);
  EXPECT_EQ(u16[10 * 6 + 3], 16'384 + 32'768);  // left went to channel 3
}

TEST(OutputCallbackTest, WriterRefusesBadLayouts) {
  struct Case {
    std::size_t samples;
    std::uint64_t channels;
    std::uint32_t pair;
  };
  // In turn: both sides on one channel, a channel the layout does not have, a sample count that is
  // no whole number of frames, no channels at all, and 513 frames where 512 are allowed.
  const Case cases[] = {{1'024, 2, channel_pair(1, 1)},
                        {1'024, 2, channel_pair(1, 6)},
                        {1'023, 2, channel_pair(0, 1)},
                        {1'024, 0, channel_pair(0, 1)},
                        {2 * 513, 2, channel_pair(0, 1)}};
  for (const auto& c : cases) {
    // A refusal leaves the player in the error phase, so each layout needs its own rig for the
    // phase check to mean anything.
    WriterRig rig(0.5f);
    std::vector<float> buffer(c.samples, 9.0f);
    EXPECT_FALSE(rig.write(buffer, c.channels, c.pair, &to_device_sample<SampleFormat::f32>));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](float s) { return s == 0.0f; }));
    EXPECT_EQ(rig.h.status().phase, PlaybackPhase::error);
  }
  WriterRig rig(0.5f);
  std::vector<float> full(2 * 512), empty;
  EXPECT_TRUE(rig.write(full, 2, channel_pair(0, 1), &to_device_sample<SampleFormat::f32>));
  EXPECT_TRUE(rig.write(empty, 2, channel_pair(0, 1), &to_device_sample<SampleFormat::f32>));
}

TEST(OutputCallbackTest, WriterClampsOnlyWhenTheChimeSounds) {
  WriterRig rig(0.8f);
  CompletionRequest request;
  std::vector<float> buffer(2 * 256);
  ASSERT_TRUE(
      rig.write(buffer, 2, channel_pair(0, 1), &to_device_sample<SampleFormat::f32>, &request));
  EXPECT_EQ(buffer[2 * 100], 0.8f);
  EXPECT_EQ(buffer[2 * 100 + 1], -0.8f);
  // The chime mixed in never leaves [-1, 1].
  request.requested = true;
  // 40 × 256 = 10,240 frames are less than the chime's length, so it still sounds after the loop.
  // With the player at 0.8, a chime sample above 0.2 would take the sum past 1.
  for (int block = 0; block < 40; ++block) {
    ASSERT_TRUE(
        rig.write(buffer, 2, channel_pair(0, 1), &to_device_sample<SampleFormat::f32>, &request));
    for (float s : buffer) ASSERT_LE(std::fabs(s), 1.0f);
  }
  EXPECT_EQ(rig.writer->completion.playing, 1u);
}

OutputCallbackState probe_state(std::uint16_t channels, std::uint16_t left, std::uint16_t right,
                                std::uint32_t rate = 48'000) {
  OutputCallbackState state;
  state.completion = completion_player_new(rate);
  state.health = std::make_shared<OutputHealth>();
  state.channels = channels;
  // One second of tone. No writer is set, so the callback has no player to render until a test
  // puts one in; health is shared and lets the test make requests and read results.
  state.tone_length = rate;
  state.left_channel = left;
  state.right_channel = right;
  return state;
}

TEST(OutputCallbackTest, ToneOnTheChosenChannelsWithItsFades) {
  auto probe = probe_state(2, 0, 1);
  probe.health->tone_requested = true;
  std::vector<float> tone(2 * 48'000 + 1, 5.0f);
  output_callback<SampleFormat::f32>(probe, std::span<float>(tone), {}, {}, {});
  EXPECT_EQ(tone[0], 0.0f) << "first frame silent";
  EXPECT_EQ(tone.back(), 0.0f) << "the trailing partial frame stays silent";
  EXPECT_EQ(tone[2 * 1000], tone[2 * 1000 + 1]);
  float peak = 0.0f;
  for (float s : tone) peak = std::max(peak, std::fabs(s));
  EXPECT_NEAR(peak, 0.05f, 1e-4f);
  // Fading in takes 240 frames, 5 ms, so frame 100 stays under 0.05 × 101 / 240, about 0.021.
  EXPECT_LT(std::fabs(tone[2 * 100]), 0.05f * 101.0f / 240.0f);  // still fading in
  EXPECT_EQ(probe.tone_remaining, 0u);
}

TEST(OutputCallbackTest, SilenceInUnusedChannelsAndAfterAStop) {
  auto state = probe_state(4, 2, 3);
  state.health->tone_requested = true;
  std::vector<std::uint32_t> buffer(4 * 256 + 3, 5);
  output_callback<SampleFormat::u32>(state, std::span<std::uint32_t>(buffer), {}, {}, {});
  for (std::size_t f = 0; f < 256; ++f) {
    EXPECT_EQ(buffer[f * 4], 2'147'483'648u);
    EXPECT_EQ(buffer[f * 4 + 1], 2'147'483'648u);
  }
  EXPECT_EQ(buffer.back(), 2'147'483'648u);
  // Only 256 of the 48,000 tone frames have been played, so the silence that follows comes from
  // the raised severity and not from the end of the tone.
  raise_severity(*state.health, 1);
  output_callback<SampleFormat::u32>(state, std::span<std::uint32_t>(buffer), {}, {}, {});
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(),
                          [](std::uint32_t s) { return s == 2'147'483'648u; }));
}

TEST(OutputCallbackTest, LatencyMeasurementTable) {
  struct Case {
    StreamInstant callback;
    StreamInstant playback;
    std::optional<std::uint64_t> bucket;
  };
  // Buckets are 100 µs wide and take the nearest value: 149,999 ns goes to 1, 150,000 ns to 2.
  // Accepted latencies lie above zero and go up to 2 s inclusive, which is bucket 20,000. The last
  // row crosses a second: 10,000,001 ns, bucket 100.
  const Case cases[] = {
      {{10, 0}, {12, 0}, 20'000},
      {{10, 0}, {12, 1}, std::nullopt},
      {{10, 0}, {10, 0}, std::nullopt},
      {{10, 5}, {10, 0}, std::nullopt},
      {{10, 0}, {10, 149'999}, 1},
      {{10, 0}, {10, 150'000}, 2},
      {{10, 999'999'999}, {11, 10'000'000}, 100},
  };
  for (const auto& c : cases) {
    auto state = probe_state(2, 0, 1);
    const auto measured = measure_output_latency(state, c.callback, c.playback);
    EXPECT_EQ(measured.has_value(), c.bucket.has_value());
    if (c.bucket) {
      EXPECT_EQ(state.health->latency_histogram[*c.bucket].load(), 1u);
    }
  }
  auto state = probe_state(2, 0, 1);
  EXPECT_TRUE(measure_output_latency(state, {10, 0}, {10, 5'000'000}));
  // A backward instant is refused but remembered, so 9 s 500 ns then counts as forward. That one
  // measures 5,000,000 - 500 = 4,999,500 ns, the new minimum.
  EXPECT_FALSE(measure_output_latency(state, {9, 0}, {9, 5'000'000})) << "instants went back";
  EXPECT_TRUE(measure_output_latency(state, {9, 500}, {9, 5'000'000})) << "new reference";
  EXPECT_EQ(state.health->latency_min_ns.load(), 4'999'500u);
  EXPECT_EQ(state.health->latency_max_ns.load(), 5'000'000u);
}

TEST(OutputCallbackTest, RefusedPlayerBufferStopsTheStreamAndRepublishesTheError) {
  WriterRig rig(0.5f);
  auto state = probe_state(2, 0, 1);
  state.writer.emplace(std::move(*rig.writer));
  std::vector<float> odd(1'023, 1.0f);
  output_callback<SampleFormat::f32>(state, std::span<float>(odd), {1, 0}, {1, 10'000'000},
                                     std::chrono::steady_clock::now());
  EXPECT_EQ(state.health->severity.load(), 2);
  EXPECT_TRUE(state.health->stopped.load());
  std::vector<float> good(1'024, 1.0f);
  output_callback<SampleFormat::f32>(state, std::span<float>(good), {1, 20'000'000},
                                     {1, 30'000'000}, std::chrono::steady_clock::now());
  EXPECT_TRUE(std::all_of(good.begin(), good.end(), [](float s) { return s == 0.0f; }));
  EXPECT_EQ(rig.h.status().phase, PlaybackPhase::error);
  // Both callbacks lie 10 ms before their playback instant, 10,000,000 / 100,000 = bucket 100, so
  // the refused and the silenced one are both counted.
  EXPECT_EQ(state.health->latency_histogram[100].load(), 2u) << "statistics go on";
}

}  // namespace
}  // namespace velmiran::audio
