/*
 * Builds the JSON answers for audio devices, output state and playback state. The public encode
 * overloads assemble the objects, calling each other and the private helpers for nested records,
 * and the enum helpers supply the words used for phases. Optional values and floating-point
 * readings pass through the null helpers, so an object keeps the same keys whatever is known.
 * Nothing is stored between calls.
 */
#include "audio_bridge/records.hpp"

#include <cmath>

#include "audio_bridge/error.hpp"

namespace velmiran::audio {
namespace {

// Both arms are wrapped in Json because a plain value and nullptr have no common type for the
// conditional. A present value such as 0 or an empty text is kept; only absence becomes null.
template <class T>
shell::Json or_null(const std::optional<T>& value) {
  return value ? shell::Json(*value) : shell::Json(nullptr);
}

// JSON has no way to write NaN or infinity, so these become null like a missing value. The
// presence test comes first because reading an empty optional is not allowed.
shell::Json finite_or_null(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? shell::Json(*value) : shell::Json(nullptr);
}

// The kind tells the two forms apart: without a fixed size there is no frames key, and with one,
// say 256, the result is kind "fixed" and frames 256.
shell::Json encode_buffer(const BufferRequest& buffer) {
  if (!buffer.fixed_frames) return {{"kind", "default"}};
  return {{"kind", "fixed"}, {"frames", *buffer.fixed_frames}};
}

shell::Json encode_range(const OutputConfigRange& range) {
  return {{"channels", range.channels},
          {"minRate", range.min_rate},
          {"maxRate", range.max_rate},
          {"minBuffer", or_null(range.min_buffer)},
          {"maxBuffer", or_null(range.max_buffer)},
          {"sampleFormat", sample_format_text(range.format)}};
}

// Places what was requested beside what is in use, so that a reader can compare the two.
shell::Json encode_effective(const EffectiveOutput& output) {
  return {{"requested", encode(output.requested)},
          {"deviceKey", output.device_key},
          {"sampleRate", output.sample_rate},
          {"callbackFrames", or_null(output.callback_frames)},
          {"channels", output.channels}};
}

// The readings in milliseconds and seconds may be missing or not finite, and are then null. The
// underruns key is null whatever the statistics hold; the playback snapshot carries a count of its
// own.
shell::Json encode_latency(const OutputLatencyStats& stats) {
  return {{"generation", stats.generation},
          {"bufferMs", finite_or_null(stats.buffer_ms)},
          {"outputMedianMs", finite_or_null(stats.output_median_ms)},
          {"outputMinMs", finite_or_null(stats.output_min_ms)},
          {"outputMaxMs", finite_or_null(stats.output_max_ms)},
          {"observedSeconds", finite_or_null(stats.observed_seconds)},
          {"underruns", nullptr},
          {"reportedIncidents", stats.reported_incidents},
          {"realtimeDenied", stats.realtime_denied}};
}

// There is no default case, so compilers that check enum switches can point out a phase added
// later. The closed case leaves the switch for the last return, which also answers a value outside
// the enum.
const char* phase_text(OutputPhase phase) {
  switch (phase) {
    case OutputPhase::ready:
      return "ready";
    case OutputPhase::error:
      return "error";
    case OutputPhase::closed:
      break;
  }
  return "closed";
}

// Built like phase_text, with "preparing" as the word after the switch.
const char* playback_phase_text(PlaybackPhase phase) {
  switch (phase) {
    case PlaybackPhase::paused:
      return "paused";
    case PlaybackPhase::playing:
      return "playing";
    case PlaybackPhase::buffering:
      return "buffering";
    case PlaybackPhase::ended:
      return "ended";
    case PlaybackPhase::error:
      return "error";
    case PlaybackPhase::preparing:
      break;
  }
  return "preparing";
}

// For plain double fields. The explicit optional selects the other overload; passing the bare
// value would call this function again without end.
shell::Json finite_or_null(double value) {
  return finite_or_null(std::optional<double>(value));
}

}  // namespace

// A missing device key or sample rate is written as null, which keeps it distinct from a real
// choice. The two channel numbers keep their order.
shell::Json encode(const OutputSelection& selection) {
  return {{"host", audio_host_word(selection.host)},
          {"deviceKey", or_null(selection.device_key)},
          {"channels", {selection.channels[0], selection.channels[1]}},
          {"sampleRate", or_null(selection.sample_rate)},
          {"buffer", encode_buffer(selection.buffer)}};
}

shell::Json encode(const OutputDevice& device) {
  return {{"key", device.key},
          {"name", device.name},
          {"host", audio_host_word(device.host)},
          {"isDefault", device.is_default},
          {"ambiguous", device.ambiguous}};
}

// Keeps the order of the devices, and gives an empty array, not null, when there are none.
shell::Json encode(const std::vector<OutputDevice>& devices) {
  auto list = shell::Json::array();
  for (const auto& device : devices) list.push_back(encode(device));
  return list;
}

// driverPanel is a constant here and does not depend on the capabilities given.
shell::Json encode(const OutputCapabilities& capabilities) {
  auto formats = shell::Json::array();
  for (const auto& range : capabilities.formats) formats.push_back(encode_range(range));
  return {{"formats", std::move(formats)},
          {"defaultRate", capabilities.default_rate},
          {"defaultChannels", capabilities.default_channels},
          {"driverPanel", false}};
}

shell::Json encode(const AudioEngineSnapshot& snapshot) {
  // The outer namespace is named for the error because the encode overloads of this namespace hide
  // the outer ones from plain lookup.
  return {{"generation", snapshot.generation},
          {"phase", phase_text(snapshot.phase)},
          {"effective", snapshot.effective ? encode_effective(*snapshot.effective) : nullptr},
          {"latency", snapshot.latency ? encode_latency(*snapshot.latency) : nullptr},
          {"recording", snapshot.recording},
          {"playbackActive", snapshot.playback_active},
          {"error", snapshot.error ? velmiran::encode(*snapshot.error) : nullptr}};
}

// Takes both kinds of number: plain doubles and optional ones each find their finite_or_null
// overload. Counters and flags are written directly, and effective is always an object here,
// unlike in the engine snapshot.
shell::Json encode(const PlaybackSnapshot& snapshot) {
  return {{"generation", snapshot.generation},
          {"phase", playback_phase_text(snapshot.phase)},
          {"position", finite_or_null(snapshot.position)},
          {"audibleSeconds", finite_or_null(snapshot.audible_seconds)},
          {"clockAgeSeconds", finite_or_null(snapshot.clock_age_seconds)},
          {"advancing", snapshot.advancing},
          {"speed", finite_or_null(snapshot.speed)},
          {"clockRate", finite_or_null(snapshot.clock_rate)},
          {"loopIteration", snapshot.loop_iteration},
          {"duration", finite_or_null(snapshot.duration)},
          {"fps", finite_or_null(snapshot.fps)},
          {"wantsPlay", snapshot.wants_play},
          {"underruns", snapshot.underruns},
          {"startOffset", finite_or_null(snapshot.start_offset)},
          {"startOutcome", snapshot.start_outcome
                               ? shell::Json(start_outcome_text(*snapshot.start_outcome))
                               : shell::Json(nullptr)},
          {"error", snapshot.error ? velmiran::encode(*snapshot.error) : nullptr},
          {"effective", encode_effective(snapshot.effective)}};
}

}  // namespace velmiran::audio
