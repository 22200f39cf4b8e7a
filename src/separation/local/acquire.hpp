#pragma once

#include "platform/shared_flag.hpp"

namespace velmiran {

// Managed state: the cancel flag of the runtime and model acquisition, lowered at start-up. Raised
// by `cancel_local_separation`, lowered when an acquisition starts.
struct LocalSepCancel {
  SharedFlag flag = lowered_flag();
};

// Managed state: the pause flag of the acquisition's downloads, lowered at start-up.
struct LocalSepPause {
  SharedFlag flag = lowered_flag();
};

}  // namespace velmiran
