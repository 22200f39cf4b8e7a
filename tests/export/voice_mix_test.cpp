/*
 * Checks the voice mixer at three levels: the filter text built for one take, the frame count
 * planned for a mix, and the samples that come out of real ffmpeg runs. The sound tests write sine
 * tones of known level into a temporary folder, then measure the RMS of one channel over a window
 * of frames to see where each take landed. Output is interleaved stereo floats at 48 kHz, so one
 * second is 48,000 frames or 96,000 values.
 */
#include "export/voice_mix.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include "export/export_media.hpp"

namespace {

using namespace export_testing;
using velmiran::DubTakeInput;

// The parameters are not in the order of the fields: the returned list puts trim and duration
// before gain and pan, and it is matched by position.
DubTakeInput take(std::string path, std::uint64_t delay_ms, float gain = 1.0f, float pan = 0.0f,
                  std::uint64_t trim_ms = 0, std::uint64_t duration_ms = 0) {
  return {std::move(path), delay_ms, trim_ms, duration_ms, gain, pan};
}

TEST(VoiceMix, TakeFilters) {
  struct Case {
    DubTakeInput take;
    std::string filter;
  };
  // A trim of 1500 ms with a duration of 2500 ms ends at 1.5 + 2.5 = 4.000 s, while a zero
  // duration sets no end. Pan lowers only the side it points away from: 0.0051 gives the left
  // channel 1 - 0.0051, printed as 0.995. Up to 0.005 either way counts as centre and adds no pan
  // filter.
  const Case cases[] = {
      {take("a", 0, 0.8f, 0.5f, 1500, 2500),
       "atrim=start=1.500:end=4.000,asetpts=PTS-STARTPTS,volume=0.800,aformat=channel_layouts="
       "stereo,pan=stereo|c0=0.500*c0|c1=1.000*c1,aformat=sample_rates=48000:channel_layouts="
       "stereo"},
      {take("a", 0), "volume=1.000,aformat=sample_rates=48000:channel_layouts=stereo"},
      {take("a", 0, 1.0f, 0.0f, 2000, 0),
       "atrim=start=2.000,asetpts=PTS-STARTPTS,volume=1.000,aformat=sample_rates=48000:"
       "channel_layouts=stereo"},
      {take("a", 0, 1.0f, 0.005f),
       "volume=1.000,aformat=sample_rates=48000:channel_layouts=stereo"},
      {take("a", 0, 1.0f, -0.005f),
       "volume=1.000,aformat=sample_rates=48000:channel_layouts=stereo"},
      {take("a", 0, 1.0f, 0.0051f),
       "volume=1.000,aformat=channel_layouts=stereo,pan=stereo|c0=0.995*c0|c1=1.000*c1,"
       "aformat=sample_rates=48000:channel_layouts=stereo"},
      {take("a", 0, 1.0f, -1.0f),
       "volume=1.000,aformat=channel_layouts=stereo,pan=stereo|c0=1.000*c0|c1=0.000*c1,"
       "aformat=sample_rates=48000:channel_layouts=stereo"},
  };
  for (const auto& c : cases) EXPECT_EQ(velmiran::take_filter(c.take), c.filter);
}

TEST(VoiceMix, PlanLength) {
  const std::vector<DubTakeInput> takes = {take("a", 0)};
  EXPECT_FALSE(velmiran::build_voice_mix_plan({}, 10).has_value());
  // Frames are seconds times 48,000: 0.10001 s is 4800.48 and becomes 4800. Negative and
  // non-finite lengths become 0, and a length too large for the type saturates instead of
  // wrapping.
  const std::pair<double, std::uint64_t> cases[] = {
      {2.5, 120'000}, {0.10001, 4'800},   {0, 0}, {-3, 0}, {NAN, 0},
      {INFINITY, 0},  {1e300, UINT64_MAX}};
  for (const auto& [seconds, frames] : cases) {
    EXPECT_EQ(velmiran::build_voice_mix_plan(takes, seconds)->total_frames, frames) << seconds;
  }
}

// Runs the mixer into a pipe and collects what it wrote.
struct Mixed {
  std::vector<float> stereo;
  std::optional<std::string> failure;
  bool killed = false;
};

Mixed mix(std::vector<DubTakeInput> takes, std::uint64_t frames, bool cancelled = false) {
  int ends[2];
  // O_CLOEXEC keeps both ends out of the child processes; a write end inherited there would hold
  // back the end of file that the reader waits for.
  EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
  velmiran::platform::UniqueFd read_end(ends[0]);
  std::string bytes;
  // A pipe holds a limited amount, so it has to be drained while the mixer blocks this thread;
  // reading afterwards could stall a long mix for good.
  std::thread reader([&] {
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(read_end.get(), buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
  });
  std::atomic<bool> cancel{cancelled};
  Mixed mixed;
  // The mixer receives the write end as a UniqueFd. The reader's loop ends once that descriptor is
  // closed, so the join below depends on it.
  mixed.failure = velmiran::mix_voices_blocking(system_ffmpeg, std::move(takes), frames,
                                                velmiran::platform::UniqueFd(ends[1]), cancel,
                                                [&] { mixed.killed = true; }, {});
  reader.join();
  mixed.stereo.resize(bytes.size() / 4);
  std::memcpy(mixed.stereo.data(), bytes.data(), bytes.size());
  return mixed;
}

TEST(VoiceMix, PanningAMonoTakeKeepsTheSideItPointsTo) {
  testing_support::TempDir dir;
  const auto mono = sine_wav(dir.path(), "mono.wav", 0.5);
  struct Case {
    float pan;
    bool left_heard;
    bool right_heard;
  };
  for (const auto& c : {Case{-1, true, false}, Case{1, false, true}, Case{0.5f, true, true}}) {
    auto decoded = velmiran::decode_take(system_ffmpeg, take(mono.string(), 0, 1.0f, c.pan));
    ASSERT_TRUE(decoded.ok());
    const auto& samples = decoded.value().samples;
    // The mono file lasts 0.5 s, or 24,000 frames, and decodes to two channels.
    EXPECT_EQ(samples.size(), 2u * 24'000);
    EXPECT_EQ(channel_rms(samples, 0, 0, 24'000) > 0.1, c.left_heard) << c.pan;
    EXPECT_EQ(channel_rms(samples, 1, 0, 24'000) > 0.1, c.right_heard) << c.pan;
  }
  // Centre and a pan of 0.5 leave the right channel at the same level.
  auto centre = velmiran::decode_take(system_ffmpeg, take(mono.string(), 0));
  auto half = velmiran::decode_take(system_ffmpeg, take(mono.string(), 0, 1.0f, 0.5f));
  EXPECT_NEAR(channel_rms(centre.value().samples, 1, 0, 24'000),
              channel_rms(half.value().samples, 1, 0, 24'000), 1e-4);
}

TEST(VoiceMix, TakesAreSummedAtTheirDelaysWithTheirGains) {
  testing_support::TempDir dir;
  // Each copy lasts 0.25 s. The two takes at 350 ms have a gain of 0.5 each and add up to the
  // level of one full take.
  const auto stereo = sine_wav(dir.path(), "voice.wav", 0.25, 2, 0.5);
  // Given out of order; the second and third overlap from 0.35 s.
  auto mixed = mix({take(stereo.string(), 350, 0.5f), take(stereo.string(), 100, 1.0f),
                    take(stereo.string(), 350, 0.5f), take(stereo.string(), 950, 1.0f)},
                   48'000);
  ASSERT_FALSE(mixed.failure);
  ASSERT_EQ(mixed.stereo.size(), 2u * 48'000);
  // The RMS of a sine is its amplitude divided by the square root of two, here about 0.354.
  const double sine_rms = 0.5 / std::sqrt(2.0);
  EXPECT_LT(channel_rms(mixed.stereo, 0, 0, 4'800), 1e-6);                    // before 0.1 s
  // Edges fall at frames 4,800, 16,800, 28,800 and 45,600; the windows around sound stay 100
  // frames clear of them.
  EXPECT_NEAR(channel_rms(mixed.stereo, 0, 4'900, 16'700), sine_rms, 0.01);   // 0.1–0.35 s
  EXPECT_NEAR(channel_rms(mixed.stereo, 1, 16'900, 28'700), sine_rms, 0.01);  // two halves
  EXPECT_LT(channel_rms(mixed.stereo, 0, 28'900, 45'500), 1e-6);
  EXPECT_NEAR(channel_rms(mixed.stereo, 0, 45'700, 48'000), sine_rms, 0.02);  // cut at the end
}

TEST(VoiceMix, StopsOnCancelAndOnAnUnreadableTake) {
  testing_support::TempDir dir;
  const auto voice = sine_wav(dir.path(), "voice.wav", 0.2);
  // Cancelling before the start is not a failure: no error, no samples and no call of the kill
  // callback, unlike the unreadable take below.
  auto cancelled = mix({take(voice.string(), 0)}, 480'000, true);
  EXPECT_FALSE(cancelled.failure);
  EXPECT_TRUE(cancelled.stereo.empty());
  EXPECT_FALSE(cancelled.killed);

  const auto missing = (dir.path() / "missing.wav").string();
  // The missing take is met when the one before it becomes active, at 0.5 s.
  auto failed =
      mix({take(voice.string(), 0), take(voice.string(), 500), take(missing, 600)}, 96'000);
  ASSERT_TRUE(failed.failure);
  EXPECT_TRUE(failed.failure->starts_with("prise illisible (" + missing + ") :\n"))
      << *failed.failure;
  EXPECT_NE(failed.failure->find("No such file"), std::string::npos);
  EXPECT_TRUE(failed.killed);
  EXPECT_EQ(failed.stereo.size(), 2u * 24'000);  // the blocks before the failed take
}

}  // namespace
