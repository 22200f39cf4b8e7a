// Opening streams on the virtual host: negotiation, the default-output watcher, retries and the
// rebuild rules.
#include "audio_engine/output_stream.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "audio_engine/output_virtual.hpp"
#include "eventually.hpp"
#include "render_harness.hpp"

namespace velmiran::audio {
namespace {

using namespace std::chrono_literals;
using enum SampleFormat;

// The rate span of 8,000 to 192,000 holds the 48,000 Hz that the tests expect, so the rows differ
// by channels, format and buffer bounds alone. Unset bounds mean the range is unknown.
OutputConfigRange range(std::uint16_t channels, SampleFormat format,
                        std::optional<std::uint32_t> min_buffer = std::nullopt,
                        std::optional<std::uint32_t> max_buffer = std::nullopt) {
  return {channels, 8'000, 192'000, min_buffer, max_buffer, format};
}

// One scripted card, which is also the default, so a selection without a key and one with
// "alsa:card" reach the same device. output is declared before hosts because hosts is built from
// it.
struct Rig {
  std::shared_ptr<VirtualOutput> output;
  OutputHosts hosts;

  explicit Rig(std::vector<OutputConfigRange> configs, bool clocked = false)
      : output(std::make_shared<VirtualOutput>(clocked)), hosts{output} {
    VirtualDevice d;
    d.id = "card";
    d.configs = std::move(configs);
    output->set_devices({d}, "card");
  }
};

// Channels are counted from zero: {0, 1} is the first pair of the device. Without fixed the buffer
// size is left to the negotiation.
OutputSelection selection(std::uint16_t left, std::uint16_t right,
                          std::optional<std::uint32_t> fixed = std::nullopt) {
  OutputSelection s;
  s.channels = {left, right};
  s.buffer.fixed_frames = fixed;
  return s;
}

TEST(OutputStreamTest, NegotiationTable) {
  // A row that expects an error leaves channels and format at their defaults, since they are not
  // read then.
  struct Case {
    const char* what;
    std::vector<OutputConfigRange> configs;
    OutputSelection selection;
    std::optional<std::string> error;
    std::uint16_t channels = 0;
    SampleFormat format = f32;
  };
  const std::string combination =
      "Cette combinaison de canaux, fréquence et tampon n’est pas prise en charge.";
  // The channel count is settled before the format. Pair {2, 3} needs at least 4 channels, so 8 is
  // taken over 2, while pair {0, 1} stays at 2. Within the chosen count f32 comes before i32, and
  // i32 before i16. The u24 row shows the order: count 2 wins although its format cannot be used,
  // and the 4-channel f32 range is not tried instead. A fixed buffer of 256 passes when the bounds
  // are unknown but fails against 64 to 128.
  const std::vector<Case> cases = {
      {"2ch f32 preferred",
       {range(2, i16), range(2, f32), range(8, f32)},
       selection(0, 1),
       std::nullopt,
       2,
       f32},
      {"pair needs 8 channels",
       {range(2, i16), range(2, f32), range(8, f32)},
       selection(2, 3),
       std::nullopt,
       8,
       f32},
      {"same channel twice", {range(2, f32)}, selection(1, 1), combination},
      {"fixed buffer of 0", {range(2, f32)}, selection(0, 1, 0), combination},
      {"fixed buffer, unknown range", {range(2, f32)}, selection(0, 1, 256), std::nullopt, 2, f32},
      {"fixed buffer outside range", {range(2, f32, 64, 128)}, selection(0, 1, 256), combination},
      {"i32 before f32", {range(2, i32), range(2, f32)}, selection(0, 1), std::nullopt, 2, f32},
      {"i32 then i16", {range(2, i32), range(2, i16)}, selection(0, 1), std::nullopt, 2, i32},
      {"u24 first at lowest count",
       {range(2, u24), range(4, f32)},
       selection(0, 1),
       "Ce format de sortie n’est pas pris en charge."},
      {"no configuration", {}, selection(0, 1), combination},
  };
  for (const auto& c : cases) {
    Rig rig(c.configs);
    auto stream = open_output_stream(rig.hosts, c.selection, std::nullopt);
    if (c.error) {
      ASSERT_FALSE(stream) << c.what;
      EXPECT_EQ(stream.error().message, *c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(stream) << c.what << ": " << stream.error().message;
    EXPECT_EQ((*stream)->effective().channels, c.channels) << c.what;
    // The format is read from the capture on the device side, which shows what the stream was
    // really opened with.
    EXPECT_EQ(rig.output->latest_capture()->config.format, c.format) << c.what;
    EXPECT_EQ((*stream)->effective().device_key, "alsa:card");
    EXPECT_EQ((*stream)->effective().sample_rate, 48'000u);
    // A fixed size is used as given, such as 256. Without one the callbacks are expected to hold
    // 512 frames.
    EXPECT_EQ((*stream)->effective().callback_frames,
              c.selection.buffer.fixed_frames.value_or(512));
  }
}

TEST(OutputStreamTest, PlayerRateMustMatchAndItsWriterComesBackToTheClosingThread) {
  Rig rig({range(2, f32)});
  // The engine stays in first for the control side, and second is moved into the stream. An engine
  // made for 44,100 Hz cannot serve an output negotiated at 48,000, so the opening is refused and
  // not resampled.
  auto made = playback_engine_new(44'100, 512, 1 << 20, 0.0, 0.0);
  ASSERT_TRUE(made);
  auto refused = open_output_stream(rig.hosts, selection(0, 1), std::move(made->second));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Le plan doit utiliser la fréquence négociée de la sortie.");

  auto fitting = playback_engine_new(48'000, 512, 1 << 20, 0.0, 0.0);
  auto stream = open_output_stream(rig.hosts, selection(0, 1), std::move(fitting->second));
  ASSERT_TRUE(stream);
  EXPECT_TRUE(rig.output->pump(1'024, {1, 0}, {1, 10'000'000}));
  // The 1,024 frames pumped do not arrive as one callback: the last one the engine saw held 512.
  EXPECT_EQ(fitting->first.last_callback_frames(), 512u);
  // Destroying the stream closes it, after which pumping the device finds nothing to run and
  // returns false.
  stream->reset();
  EXPECT_FALSE(rig.output->pump(1'024, {1, 0}, {1, 10'000'000})) << "closed";
}

TEST(OutputStreamTest, WatcherMarksADefaultChangeAndOnlyFollowsTheDefault) {
  Rig rig({range(2, f32)});
  VirtualDevice other;
  other.id = "other";
  rig.output->set_devices({VirtualDevice{"card"}, other}, "card");
  // Two streams are open on the same card and differ only in how they were chosen. The one without
  // a key has to react when the default moves, and the named one must not.
  auto following = open_output_stream(rig.hosts, selection(0, 1), std::nullopt);
  auto named_selection = selection(0, 1);
  named_selection.device_key = "alsa:card";
  auto named = open_output_stream(rig.hosts, named_selection, std::nullopt);
  ASSERT_TRUE(following);
  ASSERT_TRUE(named);
  // The pause gives the watcher time to look at an unchanged default, which must not be taken for
  // a change.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ((*following)->health()->severity.load(), 0);
  rig.output->set_default(std::nullopt);  // unreadable: skipped
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE((*following)->health()->stopped.load());
  rig.output->set_default("other");
  // The change is noticed by the watcher at a moment the test does not control, so the condition
  // is polled rather than checked once.
  EXPECT_TRUE(testing::eventually([&] { return rebuild_cause(*(*following)->health()) == 1; }));
  EXPECT_EQ(rebuild_cause(*(*named)->health()), 0);
  // Closing both streams must take less than 300 ms together, so a watcher between two looks at
  // the default may not hold up the close for long.
  const auto start = std::chrono::steady_clock::now();
  named->reset();
  following->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(OutputStreamTest, RebuildCauseAndCheckTable) {
  struct Case {
    std::uint8_t severity;
    bool stopped;
    std::uint8_t cause;
  };
  // The cause follows the severity in the first four rows. The last is the special one: a stream
  // that stopped with no severity noted counts as cause 3.
  for (const auto& c : {Case{0, false, 0}, Case{1, true, 1}, Case{2, true, 2}, Case{3, true, 3},
                        Case{0, true, 3}}) {
    OutputHealth health;
    health.severity = c.severity;
    health.stopped = c.stopped;
    EXPECT_EQ(rebuild_cause(health), c.cause);
  }
  std::vector<Clock::time_point> history;
  auto named = selection(0, 1);
  named.device_key = "alsa:card";
  // Cause 2 is refused whatever the history holds: it is still empty here.
  EXPECT_EQ(check_stream_rebuild(history, 2, selection(0, 1)).error().code,
            AudioErrorCode::backend_failed);
  EXPECT_EQ(check_stream_rebuild(history, 3, named).error().message,
            "Appareil audio déconnecté. Reconnectez-le ou choisissez une autre sortie.");
  // Cause 3 is refused for a named device, which cannot be replaced by another, but allowed when
  // following the default, since the default may by now be a different device.
  EXPECT_TRUE(check_stream_rebuild(history, 3, selection(0, 1)));
  history.clear();
  const auto t0 = Clock::now();
  // The times are passed in, so the ten-second window is tested without waiting. Five rebuilds at
  // 0, 1, 2, 3 and 4 s are accepted.
  for (int s = 0; s < 5; ++s) {
    ASSERT_TRUE(check_stream_rebuild(history, 1, named, t0 + std::chrono::seconds(s)));
  }
  // The refused call works on a copy, so whatever it does to the history cannot affect the
  // accepted call below.
  auto kept = history;
  // At 9.9 s the five earlier rebuilds are still inside the window, so a sixth is refused. At
  // exactly 10 s the one made at t0 has left it, four remain and the rebuild goes through.
  EXPECT_EQ(check_stream_rebuild(kept, 1, named, t0 + 9900ms).error().message,
            "La sortie audio change sans cesse de format. Fermez les autres applications audio "
            "ou choisissez une autre sortie.");
  EXPECT_TRUE(check_stream_rebuild(history, 1, named, t0 + 10s));
}

TEST(OutputStreamTest, RetriesForOneSecondThenGivesTheLastError) {
  Rig rig({range(2, f32)});
  VirtualDevice busy{"card"};
  // The failure has no words of its own, and its kind must come out of the retries as device_busy.
  busy.refuse_open = DeviceFailure{DeviceErrorKind::busy, ""};
  rig.output->set_device(busy);
  const auto start = std::chrono::steady_clock::now();
  auto stream = open_probe_stream(rig.hosts, selection(0, 1));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().code, AudioErrorCode::device_busy);
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 2500ms) << "one attempt and one sleep past the deadline at most";
  // Attempts at 0, 0.1 … 1.0 s: 11 on an idle machine, fewer when the sleeps overshoot.
  EXPECT_GE(rig.output->open_attempts(), 5u);
  EXPECT_LE(rig.output->open_attempts(), 11u);

  // The stop flag is already raised when the call begins, and the opener fails each time, so the
  // call must end with an error and not a value.
  std::atomic<bool> stop{true};
  const auto once = open_with_retry<int>([] { return Result<int>(AudioError{}); }, &stop);
  EXPECT_FALSE(once);
}

}  // namespace
}  // namespace velmiran::audio
