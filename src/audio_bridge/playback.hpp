#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmiran {

// One point of a gain envelope.
struct EnvelopePoint {
  double time;  // seconds on the project timeline
  double gain;  // linear
};

// One source of a project mix. Frames count at the plan's sample rate on the played timeline.
struct ProjectSource {
  std::string id;         // unique in the plan: "base:<index>", "take:<take id>", "solo:<take id>"
  std::string media_key;  // from the project's media registration
  std::uint32_t audio_index;         // audio stream of the media, from 0
  std::uint64_t start_frame;         // where the source starts on the timeline
  std::uint64_t source_start_frame;  // first frame read from the media
  std::uint64_t frame_count;
  float gain;  // linear
  float pan;   // -1 left … +1 right
  bool preserve_pitch;
  std::optional<std::vector<EnvelopePoint>> envelope;  // none: no envelope
};

// The argument `plan` of `audio_project_mix`: everything the project player mixes.
struct ProjectPlan {
  std::uint64_t generation;  // chosen by the page
  std::string project_id;
  std::uint32_t sample_rate;  // Hz, the rate of every frame count of the plan
  double speed;               // 1: normal speed
  std::uint64_t duration_frames;
  float master_gain;  // linear
  bool muted;
  std::vector<ProjectSource> sources;
};

// The argument `update` of `audio_project_envelope`: a new envelope for one source of the plan.
struct ProjectEnvelope {
  std::string project_id;
  std::string source_id;
  std::optional<std::vector<EnvelopePoint>> envelope;  // none: the source has no envelope
};

// The argument `command` of `audio_playback_command`, tagged by "kind". Times in media seconds;
// generations are the player's playback generations.
struct SessionCommand {
  struct Play {};
  struct Pause {};
  struct Seek {
    double seconds;
  };
  struct Rate {
    double speed;
  };
  struct VideoReady {
    std::uint64_t generation;
    bool ready;
  };
  // The picture of `generation` showed `seconds` of media `age` seconds before the command.
  struct VideoAnchor {
    std::uint64_t generation;
    double seconds;
    double age;
  };
  struct SyncTempo {
    std::uint64_t generation;
    double factor;
  };
  struct Range {
    double start;
    double end;
  };
  struct Loop {
    std::optional<Range> range;  // none: no loop
  };
  struct Gain {
    float gain;  // linear
  };
  struct StopAt {
    std::optional<double> seconds;  // none: no stop point
  };

  std::variant<Play, Pause, Seek, Rate, VideoReady, VideoAnchor, SyncTempo, Loop, Gain, StopAt>
      kind;
};

}  // namespace velmiran
