/*
 * Collects what happens to an output stream in shared atomics and condenses it into statistics.
 * Stream errors become a severity with a stop flag, a count or a mark, while latencies go into a
 * minimum, a maximum and a histogram. The recording functions take no lock, so a realtime callback
 * can use them while another thread summarises.
 */
#include "audio_engine/output_health.hpp"

namespace velmiran::audio {
namespace {

// A failed exchange reloads current, so the loop ends either when value is stored or when another
// thread has already stored something as low.
void store_min(std::atomic<std::uint64_t>& target, std::uint64_t value) {
  auto current = target.load(std::memory_order_relaxed);
  while (value < current && !target.compare_exchange_weak(current, value)) {
  }
}

void store_max(std::atomic<std::uint64_t>& target, std::uint64_t value) {
  auto current = target.load(std::memory_order_relaxed);
  while (value > current && !target.compare_exchange_weak(current, value)) {
  }
}

}  // namespace

// Severity only rises, whatever order errors arrive in: level 1 after level 3 leaves 3. The stop
// flag is set in either case, after the severity, so a thread that acquires the flag also sees the
// level.
void raise_severity(OutputHealth& health, std::uint8_t level) {
  auto current = health.severity.load(std::memory_order_acquire);
  while (level > current &&
         !health.severity.compare_exchange_weak(current, level, std::memory_order_acq_rel)) {
  }
  health.stopped.store(true, std::memory_order_release);
}

void record_stream_error(OutputHealth& health, DeviceErrorKind kind) {
  switch (kind) {
    case DeviceErrorKind::busy:
    case DeviceErrorKind::config_invalidated:
      raise_severity(health, 1);
      return;
    case DeviceErrorKind::device_gone:
      raise_severity(health, 3);
      return;
    case DeviceErrorKind::route_changed:
      return;
    // This and xrun leave severity and the stop flag alone: the stream keeps playing.
    case DeviceErrorKind::realtime_refused:
      health.realtime_denied.store(true);
      return;
    case DeviceErrorKind::xrun:
      health.xrun_count.fetch_add(1);
      return;
    default:
      raise_severity(health, 2);
  }
}

void cancel_completion_sound(OutputHealth& health) {
  // Both steps are needed: clearing the request stops a chime not yet started, and the new token
  // makes completion_next_frame end one already sounding.
  health.completion.requested.store(false);
  health.completion.token.fetch_add(1);
}

void record_output_latency(OutputHealth& health, std::uint64_t latency_ns) {
  // The upper bound also protects the array: 2,000,000,000 ns lands in bucket 20,000, the highest
  // index used.
  if (latency_ns == 0 || latency_ns > 2'000'000'000) return;
  store_min(health.latency_min_ns, latency_ns);
  store_max(health.latency_max_ns, latency_ns);
  // Rounds to the nearest tenth of a millisecond: 12,340,000 ns goes to bucket 123, or 12.3 ms.
  health.latency_histogram[(latency_ns + 50'000) / 100'000].fetch_add(1, std::memory_order_relaxed);
}

OutputLatencyStats summarize_output_latency(const OutputHealth& health, std::uint64_t generation,
                                            double observed_seconds,
                                            std::optional<std::uint32_t> buffer_frames,
                                            std::uint32_t rate) {
  OutputLatencyStats stats;
  stats.generation = generation;
  stats.observed_seconds = observed_seconds;
  stats.reported_incidents = health.xrun_count.load();
  stats.realtime_denied = health.realtime_denied.load();
  if (buffer_frames && *buffer_frames != 0 && rate != 0) {
    stats.buffer_ms = static_cast<double>(*buffer_frames) * 1000.0 / rate;
  }
  // Copied first, so that the total and the median come from the same counts while new latencies
  // keep arriving.
  std::array<std::uint64_t, latency_buckets> counts;
  std::uint64_t total = 0;
  for (std::size_t j = 0; j < latency_buckets; ++j) {
    counts[j] = health.latency_histogram[j].load(std::memory_order_relaxed);
    total += counts[j];
  }
  // With less than a second observed, or no measurement, the latency fields keep their defaults.
  // The negated test also catches NaN.
  if (!(observed_seconds >= 1.0) || total == 0) return stats;
  // Picks the lower middle value: of 4 measurements the 2nd, of 5 the 3rd.
  const auto half = (total - 1) / 2;
  std::uint64_t running = 0;
  for (std::size_t j = 0; j < latency_buckets; ++j) {
    running += counts[j];
    if (running > half) {
      stats.output_median_ms = static_cast<double>(j) / 10.0;
      break;
    }
  }
  stats.output_min_ms = static_cast<double>(health.latency_min_ns.load()) / 1'000'000.0;
  stats.output_max_ms = static_cast<double>(health.latency_max_ns.load()) / 1'000'000.0;
  return stats;
}

}  // namespace velmiran::audio
