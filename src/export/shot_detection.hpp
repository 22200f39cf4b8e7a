#pragma once

#include "platform/shared_flag.hpp"

namespace velmiran {

// Managed state: the cancel flag of shot detection, one for the process, shared with the
// running detection.
struct ShotDetectionState {
  SharedFlag cancel = lowered_flag();
};

}  // namespace velmiran
