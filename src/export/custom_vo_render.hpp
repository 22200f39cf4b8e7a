#pragma once

#include <string>
#include <vector>

namespace velmiran {

// One point of the voice's gain envelope, sent as the JSON pair [time in seconds, gain].
struct CustomVoEnvelopePoint {
  double time_sec;
  double gain;
};

// The argument `args` of `render_custom_vo`.
struct CustomVoRenderArgs {
  std::string voice_path;
  std::string instrumental_path;
  std::vector<CustomVoEnvelopePoint> envelope;
  double duration_sec;
};

}  // namespace velmiran
