/*
 * Turns playback data timed in seconds into an engine plan timed in output frames, dividing by the
 * speed so that faster playback takes fewer frames. build_playback_plan converts the whole
 * duration first, then each placed source through place_source and frames_of; the first value that
 * fails ends the build with an error, so no partial plan comes out. Envelopes are checked in
 * seconds by validate_envelope and again in frames by envelope_to_frames. Media inputs are also
 * given the text form under which ffprobe opens them.
 */
#include "audio_engine/plan.hpp"

#include <cmath>

#include "audio_engine/frames.hpp"

namespace velmiran::audio {
namespace {

AudioError invalid_envelope() {
  return decode_failed_error("Enveloppe audio invalide.");
}

// A gain of 4 is a boost of about 12 dB; NaN and infinity fail the finite test.
bool valid_gain(double gain) {
  return std::isfinite(gain) && gain >= 0.0 && gain <= 4.0;
}

// seconds × rate / speed, refused (nullopt) unless finite and within 0 … 2^53 − 1 before rounding.
std::optional<std::uint64_t> frames_of(double seconds, std::uint32_t rate, double speed) {
  // At rate 48000 and speed 2, 3 seconds become 72000 frames. A speed of zero gives infinity or
  // NaN, which the next test refuses.
  const double frames = seconds * rate / speed;
  if (!std::isfinite(frames) || frames < 0.0 || frames > static_cast<double>(max_engine_value)) {
    return std::nullopt;
  }
  return round_to_frames(frames);
}

Result<EngineSource> place_source(const PlacedSource& placed, std::uint32_t rate, double speed) {
  const auto start = frames_of(placed.start_seconds, rate, speed);
  const auto source_start = frames_of(placed.source_start_seconds, rate, speed);
  const auto count = frames_of(placed.length_seconds, rate, speed);
  if (!start || !source_start || !count) return decode_failed_error("Placement audio invalide.");
  EngineSource source{nullptr,          *start,      *source_start, *count,
                      placed.source_id, placed.gain, placed.pan};
  if (placed.envelope) {
    auto envelope = envelope_to_frames(*placed.envelope, rate, speed);
    if (!envelope) return envelope.error();
    source.envelope = std::move(*envelope);
  }
  return source;
}

}  // namespace

Result<TimedEnvelope> validate_envelope(const std::vector<std::pair<double, double>>& points) {
  if (points.size() > max_envelope_points) return invalid_envelope();
  auto kept = std::make_shared<std::vector<TimedEnvelopePoint>>();
  kept->reserve(points.size());
  // Starting from 0 refuses a negative first time. Equal times pass, so gain can step at one
  // instant: 0, 1, 1 is accepted and 1, 0.5 is not.
  double previous = 0.0;
  for (const auto& [seconds, gain] : points) {
    if (!std::isfinite(seconds) || seconds < previous || !valid_gain(gain)) {
      return invalid_envelope();
    }
    kept->push_back({seconds, static_cast<float>(gain)});
    previous = seconds;
  }
  return TimedEnvelope(std::move(kept));
}

Result<Envelope> envelope_to_frames(const std::vector<TimedEnvelopePoint>& envelope,
                                    std::uint32_t rate, double speed) {
  auto points = std::make_shared<std::vector<EnvelopePoint>>();
  points->reserve(envelope.size());
  for (const auto& point : envelope) {
    const auto frame = frames_of(point.seconds, rate, speed);
    if (!frame) return invalid_envelope();
    points->push_back({*frame, point.gain});
  }
  // Rounding can put two close times on one frame, which still passes, because frames may repeat
  // but not go back.
  if (!validate_envelope_points(*points)) return invalid_envelope();
  return Envelope(std::move(points));
}

bool validate_envelope_points(const std::vector<EnvelopePoint>& points) {
  if (points.size() > max_envelope_points) return false;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!valid_gain(points[i].gain)) return false;
    if (i > 0 && points[i].frame < points[i - 1].frame) return false;
  }
  return true;
}

Result<EnginePlan> build_playback_plan(const PlaybackSpec& playback, std::uint64_t generation,
                                       std::uint32_t rate, double speed) {
  // Rounding comes before the range test, so 0.5 frame becomes 1 and is accepted, while 0.4
  // becomes 0 and is refused.
  const double duration = std::round(rate * playback.duration_seconds / speed);
  if (!std::isfinite(duration) || duration < 1.0 ||
      duration > static_cast<double>(max_engine_value)) {
    return decode_failed_error("Durée de média invalide.");
  }
  EnginePlan plan{{}, generation, saturate_u64(duration), rate, 1.0f, false};
  // A source list that is set, even an empty one, takes the place of the media list.
  if (playback.sources) {
    plan.sources.reserve(playback.sources->size());
    for (const auto& placed : *playback.sources) {
      auto source = place_source(placed, rate, speed);
      if (!source) return source.error();
      plan.sources.push_back(std::move(*source));
    }
  } else {
    for (const auto& media : playback.media) {
      // Plain media starts at frame 0 and lasts the whole plan, at unit gain and centred.
      plan.sources.push_back({nullptr, 0, 0, plan.duration_frames, media.source_id, 1.0f, 0.0f});
    }
  }
  return plan;
}

std::string media_input_url(const MediaInput& input) {
  if (const auto* relay = std::get_if<RelayResource>(&input)) return relay_url_format(*relay);
  // The protocol named, so that a file name can never be taken for an option or another protocol.
  return "file:" + std::get<LocalPath>(input).string();
}

AudioError plan_other_project_error() {
  return {AudioErrorCode::media_unauthorized, "Ce plan appartient à un autre projet."};
}

}  // namespace velmiran::audio
