#pragma once

#include "shell/app.hpp"

namespace velmiran {

// Finds the hardware video encoders FFmpeg can use and keeps the answer in `HwAccelState`.
// Runs on a detached thread of its own, started by the setup hook.
void hwaccel_detect_thread(shell::App& app);

}  // namespace velmiran
