#pragma once

#include <memory>

#include "shell/app.hpp"
#include "shell/plugins/deep_link.hpp"

namespace velmiran {

// The program's own start-up work, on the main thread once the plug-ins are ready and both
// windows exist: log capture, pending project files, clean-ups, the loopback media server, the
// secret store, presence and the main window's web view. Throws shell::FatalError for the
// failures that must stop start-up.
void setup(shell::App& app, shell::DeepLinkPlugin& deep_links);

}  // namespace velmiran
