#pragma once

#include "shell/app.hpp"

namespace velmiran {

// Removes what an interrupted stem separation left behind; returns at once.
void purge_local_separation(shell::App& app);

}  // namespace velmiran
