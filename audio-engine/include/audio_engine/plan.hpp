#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_engine/error.hpp"
#include "audio_engine/media.hpp"

// Playback plans: what a player plays, in seconds (`PlaybackSpec`), and its frame-exact form at
// the output rate and speed (`EnginePlan`), with the gain envelopes of the sources.
namespace velmiran::audio {

struct TimedEnvelopePoint {
  double seconds = 0.0;
  float gain = 1.0f;
};
using TimedEnvelope = std::shared_ptr<const std::vector<TimedEnvelopePoint>>;

struct EnvelopePoint {
  std::uint64_t frame = 0;  // timeline frame
  float gain = 1.0f;
};
// Shared read-only list; the real-time side compares lists by identity, never frees them.
using Envelope = std::shared_ptr<const std::vector<EnvelopePoint>>;

inline constexpr std::size_t max_envelope_points = 65'536;

struct PlacedSource {
  std::string id;
  TimedEnvelope envelope;  // null: none
  double start_seconds = 0.0;
  double source_start_seconds = 0.0;
  double length_seconds = 0.0;
  std::uint32_t source_id = 0;
  float gain = 1.0f;
  float pan = 0.0f;
};

struct PlaybackSpec {
  std::vector<PlanMedia> media;
  std::optional<std::vector<PlacedSource>> sources;  // absent for a file player
  double duration_seconds = 0.0;
  double fps = 25.0;
};

struct EngineSource {
  Envelope envelope;  // null: none
  std::uint64_t start_frame = 0;
  std::uint64_t source_start_frame = 0;
  std::uint64_t frame_count = 0;
  std::uint32_t id = 0;
  float gain = 1.0f;
  float pan = 0.0f;
};

struct EnginePlan {
  std::vector<EngineSource> sources;
  std::uint64_t generation = 0;
  std::uint64_t duration_frames = 0;
  std::uint32_t sample_rate = 0;
  float master_gain = 1.0f;
  bool muted = false;
};

Result<TimedEnvelope> validate_envelope(const std::vector<std::pair<double, double>>& points);
Result<Envelope> envelope_to_frames(const std::vector<TimedEnvelopePoint>& envelope,
                                    std::uint32_t rate, double speed);
bool validate_envelope_points(const std::vector<EnvelopePoint>& points);
Result<EnginePlan> build_playback_plan(const PlaybackSpec& playback, std::uint64_t generation,
                                       std::uint32_t rate, double speed);
std::string media_input_url(const MediaInput& input);
AudioError plan_other_project_error();

}  // namespace velmiran::audio
