#pragma once

#include "commands/result.hpp"
#include "shell/app.hpp"

// The desktop's own voice input: its microphone settings and its dictation.
namespace velmiran {

// Opens the first sound settings installed; the settings window is not awaited.
Result<Nothing> open_microphone_settings();

// Refused: the desktop offers no dictation the studio can start.
Result<Nothing> start_system_dictation(shell::App& app);

}  // namespace velmiran
