// The ALSA host playing for real into a PulseAudio null sink (scripts/with-sound-server.sh starts
// the server): what `parec` records on the sink's monitor, and a player following the system
// default when it moves to another sink.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "audio_engine/controller.hpp"
#include "audio_engine/output_hosts.hpp"
#include "audio_engine/session.hpp"
#include "engine_fixtures.hpp"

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

}  // namespace
}  // namespace velmiran::audio
