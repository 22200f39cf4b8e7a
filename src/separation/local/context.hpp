#pragma once

#include <filesystem>
#include <string>

#include "commands/event_sink.hpp"
#include "separation/local/download.hpp"
#include "shell/app.hpp"

namespace velmiran::local_sep {

// What the local separation commands work with: the app data folder, the download host, the
// pages' events and the download limits.
struct Context {
  std::filesystem::path data;
  std::string origin;
  EventSink emit;
  DownloadLimits limits;
};

// The program's context; the commands wait for the start-up purge before they make it, so
// nothing they install is removed under them.
Context local_sep_context(shell::App& app);

}  // namespace velmiran::local_sep
