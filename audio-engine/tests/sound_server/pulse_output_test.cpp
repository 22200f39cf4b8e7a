// The ALSA host playing for real into a PulseAudio null sink (scripts/with-sound-server.sh starts
// the server): what `parec` records on the sink's monitor, a player following the system default
// when it moves to another sink, and the latency hold that keeps an idle sink from rendering
// seconds ahead of a player's first sample.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "audio_engine/controller.hpp"
#include "audio_engine/decoded_sounds.hpp"
#include "audio_engine/output_alsa.hpp"
#include "audio_engine/output_hosts.hpp"
#include "audio_engine/session.hpp"
#include "engine_fixtures.hpp"
#include "eventually.hpp"

namespace velmiran::audio {
namespace {

using namespace std::chrono_literals;

std::string run(const std::vector<std::string>& argv) {
  std::string error;
  const auto result = platform::run_to_end(argv, 10s, error);
  if (!error.empty() || result.exit.code != 0) {
    throw std::runtime_error(argv.front() + " failed: " + error + result.stderr_text);
  }
  return result.stdout_text;
}

// Records `length` of the monitor of `sink` as 48 kHz stereo f32, in the background: reads the
// bytes from the pipe itself (parec loses what it buffered when it is killed).
std::future<std::vector<float>> record(const std::string& sink, std::chrono::milliseconds length) {
  return std::async(std::launch::async, [sink, length] {
    platform::ChildOptions options;
    options.argv = {
        "/usr/bin/parec",     "-d",    sink + ".monitor",  "--rate=48000", "--channels=2",
        "--format=float32le", "--raw", "--latency-msec=20"};
    options.raw_pipes = true;
    std::string error;
    auto child = platform::ChildProcess::spawn(std::move(options), error);
    if (!child) throw std::runtime_error("parec: " + error);
    auto out = child->take_stdout();
    const std::size_t wanted = static_cast<std::size_t>(length.count()) * 48 * 2 * sizeof(float);
    std::vector<char> bytes(wanted);
    std::size_t got = 0;
    while (got < wanted) {
      const auto n = ::read(out.get(), bytes.data() + got, wanted - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    child->kill_tree();
    child->wait();
    std::vector<float> samples(got / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  });
}

struct Measure {
  double rms = 0.0;
  double frequency = 0.0;  // at 48 kHz, from the median gap between rising zero crossings
};

// The median gap holds when a loaded machine leaves short silent holes in the recording.
Measure measure(const std::vector<float>& samples) {
  Measure m;
  std::vector<std::size_t> gaps;
  std::size_t previous = 0;
  for (std::size_t i = 2; i + 1 < samples.size(); i += 2) {
    m.rms += samples[i] * samples[i];
    if (samples[i - 2] < 0.0f && samples[i] >= 0.0f) {
      if (previous != 0) gaps.push_back(i / 2 - previous);
      previous = i / 2;
    }
  }
  m.rms = std::sqrt(m.rms / std::max<std::size_t>(1, samples.size() / 2));
  if (gaps.size() > 2) {
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    m.frequency = 48'000.0 / static_cast<double>(gaps[gaps.size() / 2]);
  }
  return m;
}

// A sink's latency as the server reports it: how far ahead it rendered, and what its clients
// asked for (microseconds).
struct SinkLatency {
  long rendered_us = -1;
  long configured_us = -1;
};

SinkLatency sink_latency(const std::string& sink) {
  const auto listed = run({"/usr/bin/pactl", "list", "sinks"});
  const auto named = listed.find("Name: " + sink + "\n");
  if (named == std::string::npos) throw std::runtime_error("no sink " + sink);
  const auto line = listed.find("Latency: ", named);
  SinkLatency latency;
  std::sscanf(listed.c_str() + line, "Latency: %ld usec, configured %ld usec", &latency.rendered_us,
              &latency.configured_us);
  return latency;
}

TEST(PulseOutputTest, TheServerRunsWithTwoNullSinks) {
  const auto sinks = run({"/usr/bin/pactl", "list", "short", "sinks"});
  EXPECT_NE(sinks.find("nullA"), std::string::npos);
  EXPECT_NE(sinks.find("nullB"), std::string::npos);
}

TEST(PulseOutputTest, ListsTheSystemDefaultAndThePulseDevice) {
  const auto listed = list_output_devices(*OutputHosts::system(), AudioHost::alsa);
  ASSERT_TRUE(listed) << listed.error().message;
  bool has_default = false, has_pulse = false;
  for (const auto& device : *listed) {
    has_default = has_default || (device.key == "alsa:default" && device.is_default);
    has_pulse = has_pulse || device.key == "alsa:pulse";
  }
  EXPECT_TRUE(has_default);
  EXPECT_TRUE(has_pulse);
}

TEST(PulseOutputTest, TestToneReachesTheDefaultSinkAt440Hz) {
  const auto controller = *start_controller();
  auto ready = controller.configure_output(OutputSelection{}, 1);
  ASSERT_TRUE(ready) << ready.error().message;
  EXPECT_EQ(ready->effective->device_key, "alsa:default");
  auto recording = record("nullA", 1500ms);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(controller.test_output());
  const auto heard = measure(recording.get());
  EXPECT_GT(heard.rms, 0.01) << "the tone is 0.05 of full scale";
  EXPECT_NEAR(heard.frequency, 440.0, 4.5);
  std::this_thread::sleep_for(1200ms);
  const auto observed = controller.snapshot();
  ASSERT_TRUE(observed->latency);
  EXPECT_TRUE(observed->latency->output_median_ms) << "latency measured on the real device";
  EXPECT_TRUE(controller.close_probe(1));
}

TEST(PulseOutputTest, PlayerFollowsTheDefaultSinkWhenItMoves) {
  testing::TempDir folder;
  const auto wav = testing::make_sine_wav(folder.path(), "tone.wav", 6.0);
  SessionOptions options;
  options.ffmpeg = testing::ffmpeg;
  options.playback =
      PlaybackSpec{{PlanMedia{LocalPath(wav), 0.0, 0, 0, 48'000, true}}, std::nullopt, 6.0, 25.0};
  auto opened = open_session(options);
  ASSERT_TRUE(opened) << opened.error().message;
  auto& session = **opened;
  ASSERT_TRUE(session.send_command(SessionCommand::play()));
  ASSERT_TRUE(session.send_command(SessionCommand::video_ready(1, true)));
  const auto before = measure(record("nullA", 1000ms).get());
  EXPECT_GT(before.rms, 0.05) << "the source is a sine at 1/8 of full scale";
  EXPECT_NEAR(before.frequency, 440.0, 4.5);

  run({"/usr/bin/pactl", "set-default-sink", "nullB"});
  std::this_thread::sleep_for(800ms);
  const auto [count, incidents] = session.incidents_since(0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(incidents[0].cause, 1);
  ASSERT_TRUE(session.send_command(SessionCommand::video_ready(2, true)));
  const auto after = measure(record("nullB", 1000ms).get());
  EXPECT_GT(after.rms, 0.05) << "the rebuilt stream plays on the new default sink";
  const auto snapshot = session.snapshot();
  EXPECT_EQ(snapshot.generation, 2u);
  EXPECT_TRUE(snapshot.wants_play);
  EXPECT_FALSE(snapshot.error);
  run({"/usr/bin/pactl", "set-default-sink", "nullA"});
}

// Whether the sink renders at most `limit_us` ahead at each of ten looks over a second (an idle
// null sink renders 2 s at a time: its lead falls to nothing, then leaps back).
bool renders_close_behind(const std::string& sink, long limit_us) {
  for (int look = 0; look < 10; ++look) {
    if (sink_latency(sink).rendered_us > limit_us) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

constexpr long close_behind_us = 50'000;

TEST(PulseOutputTest, LatencyHoldKeepsTheDefaultSinkAtAPlayersLatencyWhileItLives) {
  ASSERT_EQ(sink_latency("nullA").configured_us, 2'000'000) << "nothing asks for a latency yet";
  auto hold = OutputHosts::system()->alsa->hold_player_latency();
  ASSERT_TRUE(hold);
  EXPECT_TRUE(testing::eventually([] {
    return sink_latency("nullA").configured_us == static_cast<long>(player_sink_latency_us);
  }));
  // Once the block it rendered while idle has played (at most 2 s).
  EXPECT_TRUE(
      testing::eventually([] { return sink_latency("nullA").rendered_us < close_behind_us; }));
  EXPECT_TRUE(renders_close_behind("nullA", close_behind_us));
  EXPECT_EQ(sink_latency("nullB").configured_us, 2'000'000) << "only the default sink is held";

  run({"/usr/bin/pactl", "set-default-sink", "nullB"});
  EXPECT_TRUE(testing::eventually([] {
    return sink_latency("nullB").configured_us == static_cast<long>(player_sink_latency_us) &&
           sink_latency("nullA").configured_us == 2'000'000;
  })) << "the hold follows the default sink";
  run({"/usr/bin/pactl", "set-default-sink", "nullA"});

  hold.reset();
  EXPECT_TRUE(testing::eventually([] {
    return sink_latency("nullA").configured_us == 2'000'000 &&
           sink_latency("nullB").configured_us == 2'000'000;
  })) << "the hold lets go";
}

// As in the studio, the hold starts before any player. Heard is when the engine reports the
// first sample at the output, plus how far the sink then renders ahead of its clock (what the
// pulse plugin's delay leaves out); three plays sent as soon as a new player opened (as a user
// who presses play at once), each after the sink stayed 2.1 s without a player, longer than the
// 2 s an idle sink renders at a time. The tone is decoded beforehand, so that what is measured
// is the output's start, not FFmpeg's on a loaded machine.
TEST(PulseOutputTest, PlayerOnTheHeldDefaultSinkIsHeardWithin300MsOfPlay) {
  testing::TempDir folder;
  const auto wav = testing::make_sine_wav(folder.path(), "tone.wav", 4.0);
  const PlanMedia tone{LocalPath(wav), 0.0, 0, 0, 48'000, true};
  const auto decoded = std::make_shared<DecodedSounds>(folder.path() / "audio-pcm");
  decoded->find_or_start(testing::ffmpeg, tone, DecodeRequest{});
  decoded->wait_idle();
  ASSERT_TRUE(decoded->find_or_start(testing::ffmpeg, tone, DecodeRequest{}));
  const auto hold = OutputHosts::system()->alsa->hold_player_latency();
  for (int play = 0; play < 3; ++play) {
    SCOPED_TRACE(play);
    std::this_thread::sleep_for(2100ms);
    SessionOptions options;
    options.ffmpeg = testing::ffmpeg;
    options.decoded_sounds = decoded;
    options.playback = PlaybackSpec{{tone}, std::nullopt, 4.0, 25.0};
    auto opened = open_session(options);
    ASSERT_TRUE(opened) << opened.error().message;
    auto& session = **opened;
    const auto played = std::chrono::steady_clock::now();
    ASSERT_TRUE(session.send_command(SessionCommand::play()));
    ASSERT_TRUE(session.send_command(SessionCommand::video_ready(1, true)));
    ASSERT_TRUE(
        testing::eventually([&] { return session.snapshot().audible_seconds.has_value(); }));
    const auto reported = std::chrono::steady_clock::now() - played;
    const auto ahead = std::chrono::microseconds(sink_latency("nullA").rendered_us);
    EXPECT_LT(reported + ahead, 300ms)
        << std::chrono::duration<double, std::milli>(reported).count() << " ms reported, sink "
        << std::chrono::duration<double, std::milli>(ahead).count() << " ms ahead";
    EXPECT_EQ(session.snapshot().underruns, 0u);
  }
}

}  // namespace
}  // namespace velmiran::audio
