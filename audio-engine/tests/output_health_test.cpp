// Stream health: severities by failure kind and the latency summary.
#include "audio_engine/output_health.hpp"

#include <gtest/gtest.h>

namespace velmiran::audio {
namespace {

TEST(OutputHealthTest, FailureKindsTable) {
  using enum DeviceErrorKind;
  struct Case {
    std::vector<DeviceErrorKind> kinds;
    std::uint8_t severity;
    bool stopped;
    std::uint64_t xruns;
    bool realtime_denied;
  };
  // Severity only rises: busy and device_gone end at 3 in either order, so a later, milder failure
  // cannot hide a worse one. The stream stops as soon as severity leaves 0; route_changed,
  // realtime_refused and xrun do not touch it.
  const Case cases[] = {
      {{busy, device_gone}, 3, true, 0, false},
      {{device_gone, busy}, 3, true, 0, false},
      {{route_changed}, 0, false, 0, false},
      {{realtime_refused}, 0, false, 0, true},
      {std::vector<DeviceErrorKind>(10, xrun), 0, false, 10, false},
      {{invalid_argument}, 2, true, 0, false},
      {{config_invalidated}, 1, true, 0, false},
      {{host_gone, busy}, 2, true, 0, false},
  };
  for (const auto& c : cases) {
    OutputHealth health;
    for (auto kind : c.kinds) record_stream_error(health, kind);
    EXPECT_EQ(health.severity.load(), c.severity);
    EXPECT_EQ(health.stopped.load(), c.stopped);
    EXPECT_EQ(health.xrun_count.load(), c.xruns);
    EXPECT_EQ(health.realtime_denied.load(), c.realtime_denied);
  }
}

TEST(OutputHealthTest, CancelDropsTheRequestAndMovesTheToken) {
  OutputHealth health;
  health.completion.requested = true;
  cancel_completion_sound(health);
  EXPECT_FALSE(health.completion.requested.load());
  // Dropping the flag covers a request not yet taken; the moved token is what ends a sound already
  // playing.
  EXPECT_EQ(health.completion.token.load(), 1u);
}

TEST(OutputHealthTest, LatencySummaryCases) {
  struct Case {
    std::vector<std::uint64_t> latencies_ns;
    double observed;
    std::optional<std::uint32_t> buffer;
    std::optional<double> median;
    std::optional<double> buffer_ms;
  };
  // 480 frames at 48,000 Hz are 10 ms, and a buffer of 0 counts as unknown. Two latencies have the
  // lower one as median, 10.0 and not 15.0. Below one second of observation the median, minimum
  // and maximum are absent, but buffer_ms is still given; at 1.0 exactly they appear.
  const Case cases[] = {
      {{10'500'000}, 1.0, std::nullopt, 10.5, std::nullopt},
      {{10'000'000, 20'000'000}, 2.0, 480, 10.0, 10.0},
      {{10'000'000}, 0.99, 480, std::nullopt, 10.0},
      {{}, 5.0, std::nullopt, std::nullopt, std::nullopt},
      {{10'000'000, 11'000'000, 30'000'000}, 3.0, 0, 11.0, std::nullopt},
  };
  for (const auto& c : cases) {
    OutputHealth health;
    for (auto ns : c.latencies_ns) record_output_latency(health, ns);
    health.xrun_count = 3;
    const auto stats = summarize_output_latency(health, 7, c.observed, c.buffer, 48'000);
    EXPECT_EQ(stats.generation, 7u);
    EXPECT_EQ(stats.output_median_ms, c.median);
    EXPECT_EQ(stats.output_min_ms.has_value(), c.median.has_value());
    EXPECT_EQ(stats.output_max_ms.has_value(), c.median.has_value());
    EXPECT_EQ(stats.buffer_ms, c.buffer_ms);
    EXPECT_EQ(stats.reported_incidents, 3u);
    EXPECT_FALSE(stats.underruns);
    EXPECT_EQ(stats.observed_seconds, c.observed);
  }
  OutputHealth health;
  // Latencies are recorded in ns and told in ms; here the values of minimum and maximum are
  // checked, which the table above tests only for presence.
  record_output_latency(health, 10'000'000);
  record_output_latency(health, 30'000'000);
  const auto stats = summarize_output_latency(health, 1, 1.0, std::nullopt, 48'000);
  EXPECT_EQ(stats.output_min_ms, 10.0);
  EXPECT_EQ(stats.output_max_ms, 30.0);
}

}  // namespace
}  // namespace velmiran::audio
