#pragma once

#include <string_view>

namespace velmiran::audio {

// Names the calling thread. Linux keeps 15 bytes of a name, so longer names are cut there.
void name_current_thread(std::string_view name);

}  // namespace velmiran::audio
