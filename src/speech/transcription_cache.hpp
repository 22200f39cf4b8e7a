#pragma once

#include "shell/app.hpp"

namespace velmiran {

// Clears what earlier transcriptions left in their cache; runs as a task, not awaited.
void transcription_cache_startup_sweep(shell::App& app);

}  // namespace velmiran
